// Registration of the pages, parameters and ports, and the parameter
// read-back.
#include <memory>

#include "framework/guard.h"
#include "framework/host_access.h"
#include "framework/params.h"

namespace vrlu {

namespace {

const char kEmptyText[] = "";
const char kPageName[] = "Properties";

// The name doubles as the label, and read_param_values later asks the host for the parameter by
// this same name.
ParamRecord make_param_record(const ParamDesc& d) {
    ParamRecord r{};
    r.version = {1, 0};
    r.kind = 0;
    r.name = d.name;
    r.label = d.name;
    r.empty_text = kEmptyText;
    r.zero52 = 0;
    r.default_value = d.default_value;
    r.min_value = d.min_value;
    r.max_value = d.max_value;
    return r;
}

// The order matters because the records point into each other: the groups point into the parameter
// lists and the page points into the groups. Nothing may grow or reorder either vector afterwards.
// Moving the result keeps the buffers in place, but a copy would still point into the source's
// buffers.
RegistrationRecords build_records(const Fx& fx) {
    RegistrationRecords records;
    records.params = make_param_records(fx);
    records.groups = make_param_groups(fx, records.params);
    records.page = PageRecord{};
    records.page.version = {1, 0};
    records.page.kind = 1;
    records.page.name = kPageName;
    records.page.count = static_cast<int32_t>(records.groups.size());
    records.page.first = records.groups.empty() ? nullptr : records.groups.data();
    return records;
}

// Built by the first setup that obtains the setup interface; every later
// setup of every node hands the host the same records.
const RegistrationRecords& registration_records(const Fx& fx) {
    // Later calls ignore their fx. setup destroys its effect object on return while these records
    // stay, so text they point to must outlast that object.
    static const RegistrationRecords records = build_records(fx);
    return records;
}

}  // namespace

std::vector<std::vector<ParamRecord>> make_param_records(const Fx& fx) {
    // A negative page count becomes 0; as a vector size it would turn into a huge unsigned number.
    const int pages = std::max(fx.page_count(), 0);
    std::vector<std::vector<ParamRecord>> lists(pages);
    const int count = fx.param_count();
    for (int i = 0; i < count; ++i) {
        const ParamDesc* d = fx.param_desc(i);
        if (d->page < 0 || d->page >= pages) {
            // Such a parameter has no group to live in; it is left out of the
            // registration rather than placed on a page that does not exist.
            debug_log(std::string("WARNING parameter ") + d->name + " is on no page");
            continue;
        }
        // Parameters keep their index order within a page: pages 0, 1, 0 give the lists {0, 2} and
        // {1}.
        lists[d->page].push_back(make_param_record(*d));
    }
    return lists;
}

// Makes one group per page, in page order, even for a page without parameters, which gets count 0
// and a null first. The groups point into lists, so the caller must keep lists alive and unchanged
// for as long as the groups are used.
std::vector<GroupRecord> make_param_groups(const Fx& fx,
                                           const std::vector<std::vector<ParamRecord>>& lists) {
    std::vector<GroupRecord> groups;
    groups.reserve(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        GroupRecord g{};
        g.version = {1, 0};
        g.kind = 2;
        g.name = fx.page_name(static_cast<int>(i));
        g.count = static_cast<int32_t>(lists[i].size());
        g.first = lists[i].empty() ? nullptr : lists[i].data();
        groups.push_back(g);
    }
    return groups;
}

// Needs a successful vorlo_plugin_init first, since acquire_iface goes through the host pointer
// stored there. The holder gives the setup interface back when the lambda ends, so setupif must
// not be kept beyond it.
int setup(NodeHandle node) {
    return guarded("setup", -11, [&] {
        IfaceHolder holder = acquire_iface(kSetupIfId);
        if (holder.empty()) return -11;
        const SetupIf& setupif = *static_cast<const SetupIf*>(holder.get());
        std::unique_ptr<Fx> fx(make_fx());
        const RegistrationRecords& records = registration_records(*fx);

        int reason = 0;
        void* entry = nullptr;
        const int result = setupif.register_pages(node, 1, &records.page, &reason, &entry);
        // A refused registration is only logged: the ports are still declared and setup still
        // returns 0.
        if (result != 0) {
            debug_log("setup error:" + std::to_string(result) + " reason:" +
                      std::to_string(reason) + " entry:" + hex_address(entry));
        }
        const int ports = fx->port_count();
        for (int i = 0; i < ports; ++i) setupif.declare_port(node, fx->port_name(i), 0);
        return 0;
    });
}

// Values come back in parameter index order, so values[i] belongs to param_desc(i). A single
// failed lookup discards the whole set, and an effect without parameters gives an empty set, not
// nullopt.
std::optional<Params> read_param_values(const Fx& fx, NodeHandle node, double frame) {
    const int n = std::max(fx.param_count(), 0);
    Params values(n, 0.0);
    for (int i = 0; i < n; ++i) {
        ParamHandle param = nullptr;
        if (nodeif().get_param(node, fx.param_desc(i)->name, &param) != 0) return std::nullopt;
        int count = 1;
        paramif().get_value(param, frame, &count, &values[i]);
    }
    return values;
}

}  // namespace vrlu

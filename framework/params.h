// The parameter read-back shared by do_compute and do_get_bbox. Internal.
#pragma once

#include <optional>

#include "framework/fx.h"

namespace vrlu {

// The parameter vector at frame, in descriptor order; empty when the host
// knows no parameter of some descriptor's name.
std::optional<Params> read_param_values(const Fx& fx, NodeHandle node, double frame);

// The records handed to register_pages, built once per process.
struct RegistrationRecords {
    std::vector<std::vector<ParamRecord>> params;  // one list per page
    std::vector<GroupRecord> groups;               // one per page
    PageRecord page;
};

std::vector<std::vector<ParamRecord>> make_param_records(const Fx& fx);
std::vector<GroupRecord> make_param_groups(const Fx& fx,
                                           const std::vector<std::vector<ParamRecord>>& lists);

}  // namespace vrlu

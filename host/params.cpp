// Parameters: nodeif's get_param, paramif's get_value, and the constants,
// curves and tables a test gives a node's parameters.
#include "host/host.h"

#include <iterator>
#include <memory>
#include <utility>

#include "host/host_calls.h"

namespace host {

// Works as get_port does: an unknown name is a plain -1, null arguments are faults, and a wrong
// preset is recorded without stopping the call.
int HostCalls::get_param(Host& h, void* node_handle, const char* name, void** param) {
    Lock lock(h.mutex_);
    h.record("get_param", name != nullptr ? name : "", node_handle);
    Node* node = find<Node>(h, h.live_nodes_, node_handle, "get_param", "node");
    if (node == nullptr || name == nullptr || param == nullptr) {
        if (node != nullptr) h.fault("get_param: null name or out-pointer");
        return -1;
    }
    if (*param != nullptr) h.fault("get_param: parameter pointer not preset to null");
    auto it = node->params_.find(name);
    if (it == node->params_.end()) return -1;
    *param = it->second.get();
    return 0;
}

// --- paramif -----------------------------------------------------------

int HostCalls::get_value(Host& h, void* param_handle, double frame, int* count, double* value) {
    Lock lock(h.mutex_);
    // Looked up before the call is recorded, unlike in the node calls, because the record carries
    // the parameter's name, which only the Param knows.
    Param* param = find<Param>(h, h.live_params_, param_handle, "get_value", "parameter");
    h.record("get_value", param != nullptr ? param->name_ : "", param_handle);
    if (param == nullptr) return -1;
    if (count == nullptr || value == nullptr) {
        h.fault("get_value: null count or value pointer");
        return -1;
    }
    if (*count != 1) h.fault("get_value: count not preset to 1");
    // Each accepted read is logged, repeated frames included. The curve then runs with the Host's
    // mutex held, so a curve must not call Node methods that take that mutex.
    param->frames_read_.push_back(frame);
    *value = param->curve_(frame);
    return 0;
}

void Node::set_param(const std::string& name, double value) {
    set_param(name, Param::Curve([value](double) { return value; }));
}

// An existing Param is kept and only its curve is replaced. A handle the plug-in already holds
// therefore stays valid and sees the new values, and the frames read so far remain logged.
void Node::set_param(const std::string& name, Param::Curve curve) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto& slot = params_[name];
    if (!slot) {
        slot = std::make_unique<Param>();
        slot->name_ = name;
        host_.live_params_.insert(slot.get());
    }
    slot->curve_ = std::move(curve);
}

void Node::set_param_table(const std::string& name, std::map<double, double> table) {
    // A step function: each entry holds from its frame until the next one. With {0: 1, 10: 5},
    // frame 9.5 finds entry 10 and steps back to give 1; frame 10 finds the end and steps back to
    // give 5; frame -3 finds the first entry, has nothing before it, and gives 1. An empty table
    // gives 0.
    set_param(name, Param::Curve([table = std::move(table)](double frame) {
                  if (table.empty()) return 0.0;
                  auto it = table.upper_bound(frame);
                  if (it == table.begin()) return it->second;
                  return std::prev(it)->second;
              }));
}

// Destroys the Param, so pointers obtained from param() or get_param dangle afterwards. An unknown
// name does nothing.
void Node::remove_param(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = params_.find(name);
    if (it == params_.end()) return;
    host_.live_params_.erase(it->second.get());
    params_.erase(it);
}

Param* Node::param(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : it->second.get();
}

// Overwrites the curve of every registered parameter, so values a test wants to differ must be set
// after this call.
void Node::set_params_to_defaults(const PageRegistration& registration) {
    for (const ParamRegistration* p : registration.all_params()) {
        set_param(p->name, p->default_value);
    }
}

}  // namespace host

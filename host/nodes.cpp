// Nodes and their ports: nodeif's get_port and user data, portif's
// is_connected and get_fx, and the ports and clones a test makes on the Host.
#include "host/host.h"

#include <memory>
#include <utility>

#include "host/host_calls.h"

namespace host {

// A name the node does not have answers -1 without a fault, so a plug-in may ask for an absent
// port. The two misuses, a null name and a null out-pointer, are recorded as faults. On each -1
// path *port keeps the value the caller put there.
int HostCalls::get_port(Host& h, void* node_handle, const char* name, void** port) {
    Lock lock(h.mutex_);
    h.record("get_port", name != nullptr ? name : "", node_handle);
    Node* node = find<Node>(h, h.live_nodes_, node_handle, "get_port", "node");
    if (node == nullptr || name == nullptr || port == nullptr) {
        if (node != nullptr) h.fault("get_port: null name or out-pointer");
        return -1;
    }
    // A wrong preset is only recorded: the call goes on, and *port is still overwritten when the
    // port exists.
    if (*port != nullptr) h.fault("get_port: port pointer not preset to null");
    auto it = node->ports_.find(name);
    if (it == node->ports_.end()) return -1;
    *port = it->second.get();
    return 0;
}

int HostCalls::set_user_data(Host& h, void* node_handle, void* data) {
    Lock lock(h.mutex_);
    h.record("set_user_data", "", node_handle);
    Node* node = find<Node>(h, h.live_nodes_, node_handle, "set_user_data", "node");
    if (node == nullptr) return -1;
    node->user_data_ = data;
    return 0;
}

// Hands back the pointer last stored by either set_user_data, or copied in by clone_node. The host
// never looks behind it, so a stored null is a normal answer with result 0.
int HostCalls::get_user_data(Host& h, void* node_handle, void** data) {
    Lock lock(h.mutex_);
    h.record("get_user_data", "", node_handle);
    Node* node = find<Node>(h, h.live_nodes_, node_handle, "get_user_data", "node");
    if (node == nullptr) return -1;
    if (data == nullptr) {
        h.fault("get_user_data: null out-pointer");
        return -1;
    }
    if (*data != nullptr) h.fault("get_user_data: data pointer not preset to null");
    *data = node->user_data_;
    return 0;
}

// --- portif ------------------------------------------------------------

int HostCalls::is_connected(Host& h, void* port_handle, int* connected) {
    Lock lock(h.mutex_);
    h.record("is_connected", "", port_handle);
    Port* port = find<Port>(h, h.live_ports_, port_handle, "is_connected", "port");
    if (port == nullptr) return -1;
    if (connected == nullptr) {
        h.fault("is_connected: null out-pointer");
        return -1;
    }
    // The flag is judged before it is overwritten, since afterwards the caller's preset could no
    // longer be told from the answer.
    if (*connected != 0) h.fault("is_connected: flag not preset to 0");
    *connected = port->connected_ ? 1 : 0;
    return 0;
}

int HostCalls::get_fx(Host& h, void* port_handle, void** fx) {
    Lock lock(h.mutex_);
    h.record("get_fx", "", port_handle);
    Port* port = find<Port>(h, h.live_ports_, port_handle, "get_fx", "port");
    if (port == nullptr) return -1;
    if (fx == nullptr) {
        h.fault("get_fx: null out-pointer");
        return -1;
    }
    if (*fx != nullptr) h.fault("get_fx: fx pointer not preset to null");
    // Two states give -1 here: a port that is not connected, and one set up by connect_null. For
    // the latter is_connected still answers 1, so a plug-in that checks only the flag meets a
    // failing get_fx. Neither state is recorded as a fault.
    if (!port->connected_ || port->fx_ == nullptr) return -1;
    *fx = port->fx_;
    return 0;
}

// ---------------------------------------------------------------------------
// Node

void* Node::user_data() const {
    // The node has no lock of its own. Its state is guarded by its Host's mutex, the one the
    // HostCalls functions take, so a test and a plug-in thread can use the same node.
    std::lock_guard<std::mutex> lock(host_.mutex_);
    return user_data_;
}

void Node::set_user_data(void* data) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    user_data_ = data;
}

// Asking for an existing name returns that port with its connection unchanged. A new Port lives on
// the heap and its address is the handle plug-ins get, so the reference stays valid while other
// ports come and go, until remove_port drops this one.
Port& Node::add_port(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto& slot = ports_[name];
    if (!slot) {
        slot = std::make_unique<Port>();
        slot->name_ = name;
        // get_fx and is_connected look handles up in live_ports_, so a port must be entered here
        // before its address is handed out.
        host_.live_ports_.insert(slot.get());
    }
    return *slot;
}

// Only the address of fx is kept, so the caller must keep the source alive for as long as the port
// points to it. Connecting again replaces the earlier source.
Port& Node::connect(const std::string& name, Source& fx) {
    // add_port takes and releases the mutex itself. It has to run before the lock below, because
    // std::mutex is not recursive and the thread would block on itself.
    Port& p = add_port(name);
    std::lock_guard<std::mutex> lock(host_.mutex_);
    p.connected_ = true;
    p.fx_ = &fx;
    return p;
}

Port& Node::connect_null(const std::string& name) {
    Port& p = add_port(name);
    std::lock_guard<std::mutex> lock(host_.mutex_);
    p.connected_ = true;
    p.fx_ = nullptr;
    return p;
}

// A name without a port gets one, unconnected. That differs from remove_port, after which get_port
// answers -1 for the name.
void Node::disconnect(const std::string& name) {
    Port& p = add_port(name);
    std::lock_guard<std::mutex> lock(host_.mutex_);
    p.connected_ = false;
    p.fx_ = nullptr;
}

void Node::remove_port(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = ports_.find(name);
    if (it == ports_.end()) return;
    // The address leaves the live set while the Port still exists; once ports_ drops its owner
    // there would be no pointer left to look up.
    host_.live_ports_.erase(it->second.get());
    ports_.erase(it);
}

Port* Node::port(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = ports_.find(name);
    return it == ports_.end() ? nullptr : it->second.get();
}

// Ports that already exist are skipped, so connections made earlier survive. No lock is held
// across the loop, as port() and add_port() each take it.
void Node::add_declared_ports() {
    for (const std::string& name : declared_port_names()) {
        if (port(name) == nullptr) add_port(name);
    }
}

std::vector<DeclaredPort> Node::declared_ports() const {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    return declared_;
}

std::vector<std::string> Node::declared_port_names() const {
    std::vector<std::string> names;
    // declared_ports() returns a copy made under the lock, so this loop walks its own list while
    // declared_ may change.
    for (const DeclaredPort& p : declared_ports()) names.push_back(p.name);
    return names;
}

Node& Host::create_node(std::string label) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nodes are held by pointer, so a node's address, which serves as its handle, does not move
    // when nodes_ grows.
    nodes_.push_back(std::unique_ptr<Node>(new Node(*this, std::move(label))));
    live_nodes_.insert(nodes_.back().get());
    return *nodes_.back();
}

// The clone gets ports and parameters of its own, with new handles, but shares what they point to:
// the connected sources and the user data pointer are copied as addresses. No handler of a plug-in
// is called here. The source should belong to this Host, since only this Host's mutex is held
// while it is read.
Node& Host::clone_node(const Node& source, std::string label) {
    Node& clone = create_node(std::move(label));
    std::lock_guard<std::mutex> lock(mutex_);
    clone.clone_of_ = &source;
    clone.user_data_ = source.user_data_;
    for (const auto& [name, port] : source.ports_) {
        auto copy = std::make_unique<Port>(*port);
        live_ports_.insert(copy.get());
        clone.ports_[name] = std::move(copy);
    }
    for (const auto& [name, param] : source.params_) {
        // Built afresh instead of copied as the ports are, so the frames already read from the
        // source's parameter are not carried into the clone's frames_read_.
        auto copy = std::make_unique<Param>();
        copy->name_ = param->name_;
        copy->curve_ = param->curve_;
        live_params_.insert(copy.get());
        clone.params_[name] = std::move(copy);
    }
    return clone;
}

}  // namespace host

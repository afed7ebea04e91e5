// The host's interfaces as the framework holds them, and the handlers of the
// table. Internal to the framework.
#pragma once

#include "framework/abi.h"

namespace vrlu {

// One held host interface. Empty when address is null; a non-empty holder
// gives its interface back when it is destroyed or replaced.
class IfaceHolder {
public:
    IfaceHolder() = default;
    explicit IfaceHolder(void* address) : address_(address) {}
    IfaceHolder(IfaceHolder&& other) noexcept : address_(other.address_) { other.address_ = nullptr; }
    IfaceHolder& operator=(IfaceHolder&& other) noexcept;
    IfaceHolder(const IfaceHolder&) = delete;
    IfaceHolder& operator=(const IfaceHolder&) = delete;
    ~IfaceHolder();

    void* get() const { return address_; }
    bool empty() const { return address_ == nullptr; }

private:
    void* address_ = nullptr;
};

// Gives an interface back through the host record held at that moment.
void drop_iface(void* address);

// Asks the host record for the interface with identifier id.
IfaceHolder acquire_iface(const IfaceId& id);

// The interfaces acquired at start. Handlers run only after a start that
// returned 0, so these are not tested for null.
const NodeIf& nodeif();
const PortIf& portif();
const FxIf& fxif();
const ParamIf& paramif();
const TileIf& tileif();

// Handlers.
void do_compute(NodeHandle node, const RenderSettings* settings, double frame, TileHandle out);
int do_get_bbox(NodeHandle node, const RenderSettings* settings, double frame, HostRect* rect);
int can_handle(NodeHandle node);
int64_t get_memory_requirement(NodeHandle node);
void on_new_frame(NodeHandle node);
void on_end_frame(NodeHandle node);
int node_create(NodeHandle node);
int node_destroy(NodeHandle node);
int setup(NodeHandle node);
int start_render(NodeHandle node);
int end_render(NodeHandle node);

}  // namespace vrlu

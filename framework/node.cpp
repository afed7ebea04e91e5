// Node life: one effect object per node, shared with the node's clones and
// destroyed with the last share; the render and frame hooks; the two
// handlers that only answer.
#include "framework/fx.h"
#include "framework/guard.h"
#include "framework/host_access.h"

namespace vrlu {

namespace {

Fx* user_data(NodeHandle node) {
    // Stays null when the host writes nothing, which the handlers take as a node without an effect
    // object.
    void* data = nullptr;
    nodeif().get_user_data(node, &data);
    return static_cast<Fx*>(data);
}

std::string node_line(const char* handler, NodeHandle node, const Fx* fx) {
    return std::string(handler) + " : node=" + hex_address(node) + ", data=" + hex_address(fx);
}

// Gives up one share; the last share destroys the object.
void release_share(Fx* fx) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last share. The
    // acquire-release order makes the other sharers' earlier writes visible before the delete.
    if (fx->node_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete fx;
}

}  // namespace

int node_create(NodeHandle node) {
    return guarded("node_create", 1, [&] {
        debug_log(std::string("node_create : ") + hex_address(node));
        Fx* fx = user_data(node);
        // User data already present means the node shares an existing object. Only the count
        // changes: fx->node keeps naming the creating node, which node_destroy relies on. Relaxed
        // order is enough for taking a further share.
        if (fx != nullptr) {
            debug_log("this is clone");
            fx->node_count.fetch_add(1, std::memory_order_relaxed);
            return fx->on_create();
        }
        std::unique_ptr<Fx> made(make_fx());
        made->node = node;
        // The first share is counted before the host receives the pointer, so a later clone raises
        // the count from 1 to 2.
        made->node_count.store(1, std::memory_order_relaxed);
        fx = made.release();
        nodeif().set_user_data(node, fx);
        return fx->on_create();
    });
}

int node_destroy(NodeHandle node) {
    return guarded("node_destroy", 0, [&] {
        Fx* fx = user_data(node);
        debug_log(node_line("node_destroy", node, fx));
        if (fx == nullptr) return 0;
        // Only the creating node has its user data cleared, and before the share goes, since the
        // release may delete the object. With one original and two clones the count is 3;
        // destroying the original first leaves 2, and the clones go on using the object.
        if (fx->node == node) {
            nodeif().set_user_data(node, nullptr);
            release_share(fx);
            debug_log("release a user_data");
        } else {
            release_share(fx);
        }
        return 0;
    });
}

int start_render(NodeHandle node) {
    return guarded("start_render", 1, [&] {
        Fx* fx = user_data(node);
        debug_log(node_line("start_render", node, fx));
        // A node without an object answers 1, the same result guarded gives after an exception.
        return fx == nullptr ? 1 : fx->on_start_render();
    });
}

int end_render(NodeHandle node) {
    return guarded("end_render", 1, [&] {
        Fx* fx = user_data(node);
        debug_log(node_line("end_render", node, fx));
        return fx == nullptr ? 1 : fx->on_end_render();
    });
}

void on_new_frame(NodeHandle node) {
    guarded_void("on_new_frame", [&] {
        Fx* fx = user_data(node);
        debug_log(node_line("on_new_frame", node, fx));
        if (fx != nullptr) fx->on_new_frame();
    });
}

void on_end_frame(NodeHandle node) {
    guarded_void("on_end_frame", [&] {
        Fx* fx = user_data(node);
        debug_log(node_line("on_end_frame", node, fx));
        if (fx != nullptr) fx->on_end_frame();
    });
}

int can_handle(NodeHandle) {
    return guarded("can_handle", 0, [] {
        debug_log("can_handle");
        return 0;
    });
}

int64_t get_memory_requirement(NodeHandle) {
    return guarded("get_memory_requirement", int64_t{0}, [] {
        debug_log("get_memory_requirement");
        return int64_t{0};
    });
}

}  // namespace vrlu

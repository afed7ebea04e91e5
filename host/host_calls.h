// Inside the stand-in host: the functions that answer a plug-in's calls, one
// per operation, shared by the files that hold each concern (host_record.cpp,
// nodes.cpp, params.cpp, sources.cpp, tiles.cpp, setup.cpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "framework/abi.h"
#include "host/host.h"

namespace host {

inline int index_of(Iface iface) { return static_cast<int>(iface); }

std::string address_text(const void* p);
std::string rect_text(const vrlu::HostRect& r);

// Everything a plug-in can do to a Host, answered as the boundary says. The
// caller holds no lock; each operation takes the Host's mutex itself.
struct HostCalls {
    using Lock = std::unique_lock<std::mutex>;

    template <class T>
    static T* find(Host& h, const std::unordered_set<const void*>& live, void* handle,
                   const char* op, const char* kind) {
        if (handle != nullptr && live.count(handle) != 0) return static_cast<T*>(handle);
        h.fault(std::string(op) + ": unknown " + kind + " handle " + address_text(handle));
        return nullptr;
    }

    // No exception may unwind into the plug-in that called: it is recorded
    // as a fault and the call fails.
    static void exception(Host& h, const char* op, const char* what) noexcept {
        try {
            std::lock_guard<std::mutex> lock(h.mutex_);
            h.fault(std::string(op) + ": the host threw: " + what);
        } catch (...) {
        }
    }

    static Tile* find_tile(Host& h, void* handle, const char* op);

    static void add_call_time(Host& h, std::chrono::nanoseconds spent) {
        h.call_nanos_.fetch_add(spent.count(), std::memory_order_relaxed);
    }

    // The host record (host_record.cpp).
    static int get_iface(Host& h, const void* id, void** iface, void* unused3, void* unused4,
                         int32_t zero);
    static int release_iface(Host& h, void* iface);

    // nodeif and portif (nodes.cpp; get_param is in params.cpp).
    static int get_port(Host& h, void* node_handle, const char* name, void** port);
    static int set_user_data(Host& h, void* node_handle, void* data);
    static int get_user_data(Host& h, void* node_handle, void** data);
    static int is_connected(Host& h, void* port_handle, int* connected);
    static int get_fx(Host& h, void* port_handle, void** fx);

    // nodeif's get_param and paramif (params.cpp).
    static int get_param(Host& h, void* node_handle, const char* name, void** param);
    static int get_value(Host& h, void* param_handle, double frame, int* count, double* value);

    // fxif (sources.cpp).
    static int get_bbox(Host& h, void* fx_handle, const vrlu::RenderSettings* settings,
                        double frame, vrlu::HostRect* rect, int* ok);
    static int render_to_tile(Host& h, void* fx_handle, const vrlu::RenderSettings* settings,
                              double frame, const vrlu::HostRect* rect, void* unused,
                              void* tile_handle);

    // tileif (tiles.cpp).
    static int create_tile(Host& h, void** tile);
    static int destroy_tile(Host& h, void* tile_handle);
    static int get_rect(Host& h, void* tile_handle, vrlu::HostRect* rect);
    static int get_stride(Host& h, void* tile_handle, int* stride);
    static int get_elem_type(Host& h, void* tile_handle, int* type);
    static int get_raw(Host& h, void* tile_handle, void** raw);
    static int release_raw(Host& h, void* tile_handle);

    // setupif (setup.cpp).
    static std::string read_text(Host& h, const char* text, const char* what);
    static PageRegistration copy_pages(Host& h, const Node* node, int32_t count,
                                       const vrlu::PageRecord* page);
    static int register_pages(Host& h, void* node_handle, int32_t count,
                              const vrlu::PageRecord* page, int* reason, void** entry);
    static int declare_port(Host& h, void* node_handle, const char* name, int32_t third);
};

}  // namespace host

/*
 * Plays the host side of a plug-in interface: it hands out tables of function pointers, answers
 * the calls made through them and keeps a log of those calls and of broken calling rules. A call
 * enters SlotCalls<K>, which looks up the Host that owns slot K, and goes on to the HostCalls
 * operation of the same name, which checks handles against that Host's sets of live objects before
 * using them. Nodes, ports, parameters, sources and tiles are set up from the host side and double
 * as the opaque handles plug-ins pass back. One non-recursive mutex per Host guards its lists,
 * counters and handle sets, so a method that locks must not be entered with it held, and it is
 * released before a source is asked to work. Results are read back afterwards through the Host
 * accessors.
 */
#include "host/host.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/plugin.h"

namespace host {

namespace {

// Indexed by the integer value of Iface, as are kIfaceIds and the per-interface counters. A new
// interface needs an entry at the same position in both tables and a case in record_of.
const char* const kIfaceNames[kIfaceCount] = {"nodeif", "portif", "fxif",
                                              "paramif", "tileif", "setupif"};
const vrlu::IfaceId* const kIfaceIds[kIfaceCount] = {&vrlu::kNodeIfId,  &vrlu::kPortIfId,
                                                     &vrlu::kFxIfId,    &vrlu::kParamIfId,
                                                     &vrlu::kTileIfId,  &vrlu::kSetupIfId};

// There is no bounds check here: a value outside 0 to kIfaceCount - 1 would index past the tables.
int index_of(Iface iface) { return static_cast<int>(iface); }

// Formats the address without reading through it, so it also serves for handles that point
// nowhere. A null pointer on a platform where it converts to 0 gives "0x0".
std::string address_text(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

// 17 significant digits are enough to tell any two doubles apart. One number takes at most 24
// characters, so four of them with brackets, separators and terminator need 105 and fit the
// buffer.
std::string rect_text(const vrlu::HostRect& r) {
    char text[160];
    std::snprintf(text, sizeof text, "(%.17g, %.17g, %.17g, %.17g)", r.x0, r.y0, r.x1, r.y1);
    return text;
}

}  // namespace

const char* iface_name(Iface iface) { return kIfaceNames[index_of(iface)]; }
const vrlu::IfaceId& iface_id(Iface iface) { return *kIfaceIds[index_of(iface)]; }

// Any element type other than kTileType64P counts as 4 bytes, including values no other code here
// knows. Tile::view is stricter and returns an empty matrix for those.
int bytes_per_pixel(int elem_type) { return elem_type == vrlu::kTileType64P ? 8 : 4; }

// ---------------------------------------------------------------------------
// The records plug-ins call through. They live in static storage, one set per
// slot, so a plug-in that still holds a record after its Host is gone calls
// into a function that finds no owner and answers with failure. The record
// functions carry no host argument (get_iface and create_tile have no handle
// at all), so each slot has its own instantiation that knows its slot.

namespace {

// The records are written once by SlotCalls<K>::fill and then stay the same while owners come and
// go. The owner is atomic because the record functions read it without taking g_slot_mutex.
struct Slot {
    vrlu::HostIf hostif{};
    vrlu::NodeIf nodeif{};
    vrlu::PortIf portif{};
    vrlu::FxIf fxif{};
    vrlu::ParamIf paramif{};
    vrlu::TileIf tileif{};
    vrlu::SetupIf setupif{};
    std::atomic<Host*> owner{nullptr};
    bool in_use = false;  // under g_slot_mutex
};

// This is also the number of SlotCalls instantiations. The message thrown by take_slot spells the
// number out and has to change with it.
constexpr int kSlotCount = 16;
Slot g_slots[kSlotCount];
std::mutex g_slot_mutex;
int g_next_slot = 0;  // under g_slot_mutex; slots are handed out in turn
// Counted for the whole process, since an orphan call has no Host left to be charged to.
std::atomic<int> g_orphan_calls{0};

// Gives the address of a record inside g_slots. Each slot has its own records, so an address
// identifies both the interface and the Host, which is what release_iface relies on.
const void* record_of(int slot, Iface iface) {
    Slot& s = g_slots[slot];
    switch (iface) {
        case Iface::node: return &s.nodeif;
        case Iface::port: return &s.portif;
        case Iface::fx: return &s.fxif;
        case Iface::param: return &s.paramif;
        case Iface::tile: return &s.tileif;
        case Iface::setup: return &s.setupif;
    }
    return nullptr;
}

}  // namespace

int orphan_calls() { return g_orphan_calls.load(); }

// The pointer is compared and never followed, so it may belong to a Host that has been destroyed.
bool host_alive(const Host* host) {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (const Slot& s : g_slots) {
        if (s.in_use && s.owner.load() == host) return true;
    }
    return false;
}

// Everything a plug-in can do to a Host, answered as the boundary says.
struct HostCalls {
    using Lock = std::unique_lock<std::mutex>;

    // Looks the handle up before it is cast or read, so an unknown or removed handle costs a fault
    // entry and not a wild access. The caller must hold h.mutex_, which guards both the live set
    // and the fault list. T must be the pointer type that was turned into void* when the handle
    // was given out: fx handles are Source*, not a derived source type.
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
        // Locking, building the text and growing the list can throw as well. This function is
        // noexcept, so such a second failure is swallowed here; otherwise it would end the
        // process.
        try {
            // Locking is possible here because unwinding has already destroyed the Lock of the
            // operation that threw.
            std::lock_guard<std::mutex> lock(h.mutex_);
            h.fault(std::string(op) + ": the host threw: " + what);
        } catch (...) {
        }
    }

    // Tiles live in a map keyed by their own address, so the map serves as both owner and live
    // set. The caller holds h.mutex_.
    static Tile* find_tile(Host& h, void* handle, const char* op) {
        auto it = h.tiles_.find(static_cast<const Tile*>(handle));
        if (it != h.tiles_.end()) return it->second.get();
        h.fault(std::string(op) + ": unknown tile handle " + address_text(handle));
        return nullptr;
    }

    // Copes with two grades of misuse. A nonzero last argument or an out-pointer that is not
    // preset to null is noted and the request still goes on; a null identifier or out-pointer ends
    // it with -1.
    static int get_iface(Host& h, const void* id, void** iface, void* /*unused3*/,
                         void* /*unused4*/, int32_t zero) {
        Lock lock(h.mutex_);
        ++h.get_iface_calls_;
        if (zero != 0) h.fault("get_iface: fifth argument " + std::to_string(zero) + ", not 0");
        if (iface == nullptr || id == nullptr) {
            h.record("get_iface", "invalid");
            h.fault("get_iface: null identifier or out-pointer");
            return -1;
        }
        if (*iface != nullptr) h.fault("get_iface: interface pointer not preset to null");
        int found = -1;
        for (int i = 0; i < kIfaceCount; ++i) {
            // The identifier is compared by content, so a plug-in may pass its own copy, which
            // must be readable for the full length of the byte array.
            if (std::memcmp(id, kIfaceIds[i]->bytes, sizeof kIfaceIds[i]->bytes) == 0) found = i;
        }
        if (found < 0) {
            ++h.unknown_iface_requests_;
            h.record("get_iface", "unknown");
            return -1;
        }
        h.record("get_iface", kIfaceNames[found]);
        const void* rec = record_of(h.slot_, static_cast<Iface>(found));
        // The answer is chosen per interface with set_iface. Only a granted interface is counted
        // as acquired.
        switch (h.answers_[found]) {
            case IfaceAnswer::give:
                *iface = const_cast<void*>(rec);
                ++h.acquired_[found];
                return 0;
            case IfaceAnswer::missing:
                return -1;
            case IfaceAnswer::refuse_but_write:
                *iface = const_cast<void*>(rec);
                // A failure code together with a usable pointer shows whether the plug-in looks at
                // the result or at the pointer. As nothing was added to acquired_, giving this
                // interface back makes released 1 against acquired 0 and so records a fault.
                return 1;
        }
        return -1;
    }

    // Recognises the interface by the address of this slot's record, so a record that belongs to
    // another Host is reported as unknown.
    static int release_iface(Host& h, void* iface) {
        Lock lock(h.mutex_);
        for (int i = 0; i < kIfaceCount; ++i) {
            if (iface == record_of(h.slot_, static_cast<Iface>(i))) {
                h.record("release_iface", kIfaceNames[i]);
                ++h.released_[i];
                // The release is counted before the comparison, so the third release after two
                // grants is the first to be reported. It still returns 0, because the fault is
                // only recorded.
                if (h.released_[i] > h.acquired_[i]) {
                    h.fault(std::string("release_iface: ") + kIfaceNames[i] +
                            " given back more often than it was given");
                }
                return 0;
            }
        }
        h.record("release_iface", "unknown");
        h.fault("release_iface: " + address_text(iface) + " is no interface of this host");
        return -1;
    }

    // --- nodeif ------------------------------------------------------------

    static int get_port(Host& h, void* node_handle, const char* name, void** port) {
        // This operation sets the pattern for the others: lock, log the event, check the handle,
        // check the pointers, then act. Logging comes before the checks so that refused calls
        // appear in the event list too.
        Lock lock(h.mutex_);
        h.record("get_port", name != nullptr ? name : "", node_handle);
        Node* node = find<Node>(h, h.live_nodes_, node_handle, "get_port", "node");
        if (node == nullptr || name == nullptr || port == nullptr) {
            // find has already reported a bad node, so only a null name or out-pointer is reported
            // here and one mistake does not give two faults of different kinds.
            if (node != nullptr) h.fault("get_port: null name or out-pointer");
            return -1;
        }
        if (*port != nullptr) h.fault("get_port: port pointer not preset to null");
        auto it = node->ports_.find(name);
        // A port that does not exist is an ordinary answer and not a fault; the out-pointer keeps
        // what the caller put in it.
        if (it == node->ports_.end()) return -1;
        *port = it->second.get();
        return 0;
    }

    static int get_param(Host& h, void* node_handle, const char* name, void** param) {
        Lock lock(h.mutex_);
        h.record("get_param", name != nullptr ? name : "", node_handle);
        Node* node = find<Node>(h, h.live_nodes_, node_handle, "get_param", "node");
        if (node == nullptr || name == nullptr || param == nullptr) {
            if (node != nullptr) h.fault("get_param: null name or out-pointer");
            return -1;
        }
        if (*param != nullptr) h.fault("get_param: parameter pointer not preset to null");
        auto it = node->params_.find(name);
        // As with ports, an unknown parameter name fails without a fault entry.
        if (it == node->params_.end()) return -1;
        *param = it->second.get();
        return 0;
    }

    static int set_user_data(Host& h, void* node_handle, void* data) {
        Lock lock(h.mutex_);
        h.record("set_user_data", "", node_handle);
        Node* node = find<Node>(h, h.live_nodes_, node_handle, "set_user_data", "node");
        if (node == nullptr) return -1;
        // The pointer is stored as it is and never followed or freed here. What it points to stays
        // the plug-in's business.
        node->user_data_ = data;
        return 0;
    }

    static int get_user_data(Host& h, void* node_handle, void** data) {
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

    static int is_connected(Host& h, void* port_handle, int* connected) {
        Lock lock(h.mutex_);
        h.record("is_connected", "", port_handle);
        Port* port = find<Port>(h, h.live_ports_, port_handle, "is_connected", "port");
        if (port == nullptr) return -1;
        if (connected == nullptr) {
            h.fault("is_connected: null out-pointer");
            return -1;
        }
        if (*connected != 0) h.fault("is_connected: flag not preset to 0");
        *connected = port->connected_ ? 1 : 0;
        return 0;
    }

    static int get_fx(Host& h, void* port_handle, void** fx) {
        Lock lock(h.mutex_);
        h.record("get_fx", "", port_handle);
        Port* port = find<Port>(h, h.live_ports_, port_handle, "get_fx", "port");
        if (port == nullptr) return -1;
        if (fx == nullptr) {
            h.fault("get_fx: null out-pointer");
            return -1;
        }
        if (*fx != nullptr) h.fault("get_fx: fx pointer not preset to null");
        // A port can be connected and still have no source, which Node::connect_null arranges.
        // is_connected then answers 1 while this call fails.
        if (!port->connected_ || port->fx_ == nullptr) return -1;
        *fx = port->fx_;
        return 0;
    }

    // --- fxif --------------------------------------------------------------

    static int get_bbox(Host& h, void* fx_handle, const vrlu::RenderSettings* settings,
                        double frame, vrlu::HostRect* rect, int* ok) {
        Lock lock(h.mutex_);
        Source* source = find<Source>(h, h.live_sources_, fx_handle, "get_bbox", "fx");
        // The lookup comes before the event here, unlike in the node calls, because the event
        // carries the source's label. For a bad handle the fault is therefore recorded first and
        // the event has an empty argument.
        h.record("get_bbox", source != nullptr ? source->label : "", fx_handle);
        if (source == nullptr) return -1;
        if (rect == nullptr || ok == nullptr) {
            h.fault("get_bbox: null rectangle or flag");
            return -1;
        }
        if (*ok != 0) h.fault("get_bbox: flag not preset to 0");
        // The call is noted on the source while the lock is still held, since other threads may be
        // asking the same source.
        ++source->bbox_calls_;
        source->settings_seen_.push_back(settings);
        source->frames_seen_.push_back(frame);
        lock.unlock();
        // An upstream plug-in calls back into a host: no lock across it.
        vrlu::HostRect box = *rect;
        // The source works on a copy, so a failing source cannot leave a half-written rectangle
        // with the caller. Failure is told by the flag, which keeps its preset 0, while the call
        // itself still returns 0.
        if (source->bbox(h, settings, frame, box)) {
            *rect = box;
            *ok = 1;
        }
        return 0;
    }

    static int render_to_tile(Host& h, void* fx_handle, const vrlu::RenderSettings* settings,
                              double frame, const vrlu::HostRect* rect, void* unused,
                              void* tile_handle) {
        Lock lock(h.mutex_);
        Source* source = find<Source>(h, h.live_sources_, fx_handle, "render_to_tile", "fx");
        h.record("render_to_tile", source != nullptr ? source->label : "", fx_handle);
        // Both handles are looked up before either result is tested, so a call with two bad
        // handles records two faults.
        Tile* tile = find_tile(h, tile_handle, "render_to_tile");
        if (source == nullptr || tile == nullptr) return -1;
        if (unused != nullptr) h.fault("render_to_tile: fifth argument not null");
        if (rect == nullptr) {
            h.fault("render_to_tile: null rectangle");
            return -1;
        }
        // Copied while the arguments are being checked, so that the logged rectangle and the one
        // rendered are the same even if the caller's memory changes later.
        const vrlu::HostRect r = *rect;
        source->rendered_rects_.push_back(r);
        source->settings_seen_.push_back(settings);
        source->frames_seen_.push_back(frame);
        // Rendering can lead to a plug-in that calls back into this Host, and shape_tile takes the
        // mutex itself when it refuses. Holding the lock here would deadlock in both cases. The
        // tile must stay alive until render returns.
        lock.unlock();
        source->render(h, settings, frame, r, *tile);
        return 0;
    }

    // --- paramif -----------------------------------------------------------

    static int get_value(Host& h, void* param_handle, double frame, int* count, double* value) {
        Lock lock(h.mutex_);
        Param* param = find<Param>(h, h.live_params_, param_handle, "get_value", "parameter");
        h.record("get_value", param != nullptr ? param->name_ : "", param_handle);
        if (param == nullptr) return -1;
        if (count == nullptr || value == nullptr) {
            h.fault("get_value: null count or value pointer");
            return -1;
        }
        if (*count != 1) h.fault("get_value: count not preset to 1");
        // The frame is kept before the curve runs, so a curve that throws still leaves a trace of
        // the read. The curve runs with the mutex held and must not call locking methods of this
        // Host. The count is checked but left as it was.
        param->frames_read_.push_back(frame);
        *value = param->curve_(frame);
        return 0;
    }

    // --- tileif ------------------------------------------------------------

    static int create_tile(Host& h, void** tile) {
        Lock lock(h.mutex_);
        h.record("create_tile");
        if (tile == nullptr) {
            h.fault("create_tile: null out-pointer");
            return -1;
        }
        if (*tile != nullptr) h.fault("create_tile: tile pointer not preset to null");
        // Failed attempts use up a number too, so create_tile_fails_at picks out calls by their
        // place among all create_tile calls and not among the successful ones.
        const int call = h.create_tile_calls_++;
        if (h.options.create_tile_fails || h.options.create_tile_fails_at.count(call) != 0) {
            return -1;
        }
        // The new tile has no size or memory yet; it gets them when a render_to_tile call shapes
        // it. The flag marks it as one that destroy_tile may remove.
        Tile& made = h.new_tile(true);
        ++h.tiles_created_;
        *tile = &made;
        return 0;
    }

    static int destroy_tile(Host& h, void* tile_handle) {
        Lock lock(h.mutex_);
        h.record("destroy_tile", "", tile_handle);
        Tile* tile = find_tile(h, tile_handle, "destroy_tile");
        if (tile == nullptr) return -1;
        // Tiles made by the host are lent to the plug-in, so only those from create_tile may be
        // destroyed through this call. A refused tile stays in the map.
        if (!tile->made_by_plugin_) {
            h.fault("destroy_tile: the tile was not made by create_tile");
            return -1;
        }
        // The tile's own count disappears with the tile, so the imbalance has to be kept in the
        // Host's flag for raw_balanced to see it later. The tile is destroyed all the same.
        if (tile->raw_outstanding_ != 0) {
            h.raw_broken_ = true;
            h.fault("destroy_tile: get_raw without release_raw");
        }
        ++h.tiles_destroyed_;
        h.tiles_.erase(tile);
        return 0;
    }

    static int get_rect(Host& h, void* tile_handle, vrlu::HostRect* rect) {
        Lock lock(h.mutex_);
        h.record("get_rect", "", tile_handle);
        Tile* tile = find_tile(h, tile_handle, "get_rect");
        if (tile == nullptr) return -1;
        if (rect == nullptr) {
            h.fault("get_rect: null out-pointer");
            return -1;
        }
        *rect = tile->rect_;
        return 0;
    }

    static int get_stride(Host& h, void* tile_handle, int* stride) {
        Lock lock(h.mutex_);
        h.record("get_stride", "", tile_handle);
        Tile* tile = find_tile(h, tile_handle, "get_stride");
        if (tile == nullptr) return -1;
        if (stride == nullptr) {
            h.fault("get_stride: null out-pointer");
            return -1;
        }
        if (*stride != 0) h.fault("get_stride: stride not preset to 0");
        *stride = tile->stride_;
        return 0;
    }

    static int get_elem_type(Host& h, void* tile_handle, int* type) {
        Lock lock(h.mutex_);
        h.record("get_elem_type", "", tile_handle);
        Tile* tile = find_tile(h, tile_handle, "get_elem_type");
        if (tile == nullptr) return -1;
        if (type == nullptr) {
            h.fault("get_elem_type: null out-pointer");
            return -1;
        }
        if (*type != 1) h.fault("get_elem_type: type not preset to 1");
        *type = tile->elem_type_;
        return 0;
    }

    // Counts the access before it decides whether to grant it. A call on a known tile therefore
    // needs a matching release_raw even when it returned -1, and raw_balanced holds plug-ins to
    // that.
    static int get_raw(Host& h, void* tile_handle, void** raw) {
        Lock lock(h.mutex_);
        h.record("get_raw", "", tile_handle);
        ++h.get_raw_calls_;
        Tile* tile = find_tile(h, tile_handle, "get_raw");
        if (tile == nullptr) {
            // With no tile to serve, the out-pointer is cleared so that the caller is not left
            // with an old address.
            if (raw != nullptr) *raw = nullptr;
            return -1;
        }
        ++tile->get_raw_calls_;
        if (tile->raw_outstanding_ != 0) {
            h.raw_broken_ = true;
            h.fault("get_raw: a second get_raw before release_raw");
        }
        ++tile->raw_outstanding_;
        if (raw == nullptr) {
            h.fault("get_raw: null out-pointer");
            return -1;
        }
        // Failure can be asked for on one tile or for all tiles made by create_tile. A tile that
        // has not been shaped fails by itself because it has no memory.
        const bool fails = tile->fail_get_raw ||
                           (tile->made_by_plugin_ && h.options.plugin_tiles_get_raw_fails) ||
                           !tile->has_memory();
        *raw = fails ? nullptr : tile->memory_.data();
        return fails ? -1 : 0;
    }

    static int release_raw(Host& h, void* tile_handle) {
        Lock lock(h.mutex_);
        h.record("release_raw", "", tile_handle);
        ++h.release_raw_calls_;
        Tile* tile = find_tile(h, tile_handle, "release_raw");
        if (tile == nullptr) {
            // There is no tile whose count could show the stray release, so the Host's flag
            // records it.
            h.raw_broken_ = true;
            return -1;
        }
        ++tile->release_raw_calls_;
        // Returning here keeps the count from going below zero; at -1 a later get_raw would bring
        // it back to 0 and look balanced.
        if (tile->raw_outstanding_ == 0) {
            h.raw_broken_ = true;
            h.fault("release_raw: no get_raw to release");
            return -1;
        }
        --tile->raw_outstanding_;
        return 0;
    }

    // --- setupif -----------------------------------------------------------

    template <class T>
    static T read_record(const void* address) {
        // Copying the bytes out makes no demand on the alignment of the plug-in's address. T has
        // to be trivially copyable, and the whole record has to be readable.
        T value;
        std::memcpy(&value, address, sizeof value);
        return value;
    }

    // Keeps the record exactly as it lies in memory, padding bytes included, beside the decoded
    // fields.
    template <size_t N>
    static std::array<uint8_t, N> read_bytes(const void* address) {
        std::array<uint8_t, N> bytes;
        std::memcpy(bytes.data(), address, N);
        return bytes;
    }

    // A null text is reported and read as empty. Other texts are cut at 4096 bytes, which bounds
    // the scan when the terminator is lacking. The caller holds h.mutex_.
    static std::string read_text(Host& h, const char* text, const char* what) {
        if (text == nullptr) {
            h.fault(std::string("register_pages: null ") + what);
            return "";
        }
        return std::string(text, strnlen(text, 4096));
    }

    // Counts beyond these are taken for garbage rather than copied.
    static constexpr int32_t kMaxGroups = 4096;
    static constexpr int32_t kMaxParamsPerGroup = 65536;

    // Walks page, groups and parameters and copies each record and text, so the result can be read
    // after the plug-in has changed or freed its own. One page record is read whatever count says;
    // count is only stored. Trouble on the way gives a fault and a partial result, never an
    // exception of its own making. The caller holds h.mutex_.
    static PageRegistration copy_pages(Host& h, const Node* node, int32_t count,
                                       const vrlu::PageRecord* page) {
        PageRegistration reg;
        reg.node = node;
        reg.count_argument = count;
        // Addresses are kept next to the copies for comparison. They may dangle later and should
        // not be followed.
        reg.address = page;
        if (page == nullptr) {
            h.fault("register_pages: null page record");
            return reg;
        }
        reg.bytes = read_bytes<sizeof(vrlu::PageRecord)>(page);
        const auto p = read_record<vrlu::PageRecord>(page);
        reg.version_major = p.version.major;
        reg.version_minor = p.version.minor;
        reg.kind = p.kind;
        reg.name = read_text(h, p.name, "page name");
        reg.count = p.count;
        reg.first = p.first;
        // A count of 0 with a null first pointer is a valid empty page. A count of 2 with a null
        // pointer, or a count of -1, stops the copy here with the page's own fields already filled
        // in.
        if (p.count < 0 || p.count > kMaxGroups || (p.count > 0 && p.first == nullptr)) {
            h.fault("register_pages: implausible group count " + std::to_string(p.count));
            return reg;
        }
        for (int32_t g = 0; g < p.count; ++g) {
            const vrlu::GroupRecord* group_address = p.first + g;
            GroupRegistration group;
            group.address = group_address;
            group.bytes = read_bytes<sizeof(vrlu::GroupRecord)>(group_address);
            const auto gr = read_record<vrlu::GroupRecord>(group_address);
            group.version_major = gr.version.major;
            group.version_minor = gr.version.minor;
            group.kind = gr.kind;
            group.name = read_text(h, gr.name, "group name");
            group.count = gr.count;
            group.first = gr.first;
            if (gr.count < 0 || gr.count > kMaxParamsPerGroup ||
                (gr.count > 0 && gr.first == nullptr)) {
                h.fault("register_pages: implausible parameter count " + std::to_string(gr.count) +
                        " in group " + group.name);
                // A group with an unusable count is kept without parameters, and the walk goes on
                // with the next one. The number of groups therefore still equals the page's count.
                reg.groups.push_back(std::move(group));
                continue;
            }
            for (int32_t i = 0; i < gr.count; ++i) {
                const vrlu::ParamRecord* param_address = gr.first + i;
                ParamRegistration param;
                param.address = param_address;
                param.bytes = read_bytes<sizeof(vrlu::ParamRecord)>(param_address);
                const auto pr = read_record<vrlu::ParamRecord>(param_address);
                param.version_major = pr.version.major;
                param.version_minor = pr.version.minor;
                param.kind = pr.kind;
                param.zero52 = pr.zero52;
                // The text addresses are stored as well as the texts, since two parameters with
                // equal text may or may not share one string.
                param.name_address = pr.name;
                param.label_address = pr.label;
                param.empty_text_address = pr.empty_text;
                param.name = read_text(h, pr.name, "parameter name");
                param.label = read_text(h, pr.label, "parameter label");
                param.empty_text = read_text(h, pr.empty_text, "parameter empty text");
                param.default_value = pr.default_value;
                param.min_value = pr.min_value;
                param.max_value = pr.max_value;
                group.params.push_back(std::move(param));
            }
            reg.groups.push_back(std::move(group));
        }
        return reg;
    }

    // Saves what the plug-in offered and then gives the answer set in the options. A reason or
    // entry that was not preset is a fault but does not stop the registration.
    static int register_pages(Host& h, void* node_handle, int32_t count,
                              const vrlu::PageRecord* page, int* reason, void** entry) {
        Lock lock(h.mutex_);
        h.record("register_pages", "", node_handle);
        Node* node = find<Node>(h, h.live_nodes_, node_handle, "register_pages", "node");
        if (node == nullptr) return -1;
        if (reason != nullptr && *reason != 0) h.fault("register_pages: reason not preset to 0");
        if (entry != nullptr && *entry != nullptr) {
            h.fault("register_pages: entry not preset to null");
        }
        // Stored before the answer is looked at, so a refused registration can be inspected just
        // like an accepted one.
        h.registrations_.push_back(copy_pages(h, node, count, page));
        const RegisterAnswer answer = h.options.register_pages;
        // The reason and entry are written only with a nonzero result. On success they keep the
        // caller's values, and either pointer may be null.
        if (answer.result != 0) {
            if (reason != nullptr) *reason = answer.reason;
            if (entry != nullptr) *entry = answer.entry;
        }
        return answer.result;
    }

    static int declare_port(Host& h, void* node_handle, const char* name, int32_t third) {
        Lock lock(h.mutex_);
        h.record("declare_port", name != nullptr ? name : "", node_handle);
        Node* node = find<Node>(h, h.live_nodes_, node_handle, "declare_port", "node");
        if (node == nullptr) return -1;
        if (name == nullptr) {
            h.fault("declare_port: null name");
            return -1;
        }
        // The name is copied, at most 4096 bytes of it, and nothing here drops duplicates:
        // declaring a name twice gives two entries.
        const DeclaredPort declared{std::string(name, strnlen(name, 4096)), third};
        node->declared_.push_back(declared);
        // Kept twice: the node's list says what this node declared, the Host's list keeps the
        // order across nodes. No Port is created until add_declared_ports is called.
        h.declared_.push_back(declared);
        return 0;
    }
};

namespace {

// One instantiation per slot: finds the slot's Host, or counts an orphan call.
template <int K>
struct SlotCalls {
    static Host* owner() {
        // The acquire pairs with the release store in take_slot, so a thread that sees the pointer
        // also sees the Host state set up before it was stored.
        Host* h = g_slots[K].owner.load(std::memory_order_acquire);
        if (h == nullptr) ++g_orphan_calls;
        return h;
    }

    // Single gate for the record functions. The parameter types come from the operation and the
    // argument types from the call, deduced separately so that the arguments may convert. An
    // orphan call and a call that threw both return -1, but only the second can be put in a Host's
    // fault list.
    template <class... Params, class... Args>
    static int call(const char* op, int (*operation)(Host&, Params...), Args... args) noexcept {
        Host* h = owner();
        if (h == nullptr) return -1;
        try {
            return operation(*h, args...);
        } catch (const std::exception& e) {
            HostCalls::exception(*h, op, e.what());
        } catch (...) {
            HostCalls::exception(*h, op, "unknown exception");
        }
        return -1;
    }

    // The functions from here to declare_port only pass their arguments on. Their signatures must
    // match the fields of the records filled below, and the slot number K is the only thing that
    // tells them which Host is meant.
    static int get_iface(const void* id, void** iface, void* u3, void* u4, int32_t zero) noexcept {
        return call("get_iface", &HostCalls::get_iface, id, iface, u3, u4, zero);
    }
    static int release_iface(void* iface) noexcept {
        return call("release_iface", &HostCalls::release_iface, iface);
    }
    static int get_port(void* node, const char* name, void** port) noexcept {
        return call("get_port", &HostCalls::get_port, node, name, port);
    }
    static int get_param(void* node, const char* name, void** param) noexcept {
        return call("get_param", &HostCalls::get_param, node, name, param);
    }
    static int set_user_data(void* node, void* data) noexcept {
        return call("set_user_data", &HostCalls::set_user_data, node, data);
    }
    static int get_user_data(void* node, void** data) noexcept {
        return call("get_user_data", &HostCalls::get_user_data, node, data);
    }
    static int is_connected(void* port, int* connected) noexcept {
        return call("is_connected", &HostCalls::is_connected, port, connected);
    }
    static int get_fx(void* port, void** fx) noexcept {
        return call("get_fx", &HostCalls::get_fx, port, fx);
    }
    static int get_bbox(void* fx, const vrlu::RenderSettings* settings, double frame,
                        vrlu::HostRect* rect, int* ok) noexcept {
        return call("get_bbox", &HostCalls::get_bbox, fx, settings, frame, rect, ok);
    }
    static int render_to_tile(void* fx, const vrlu::RenderSettings* settings, double frame,
                              const vrlu::HostRect* rect, void* unused, void* tile) noexcept {
        return call("render_to_tile", &HostCalls::render_to_tile, fx, settings, frame, rect, unused,
                    tile);
    }
    static int get_value(void* param, double frame, int* count, double* value) noexcept {
        return call("get_value", &HostCalls::get_value, param, frame, count, value);
    }
    static int get_raw(void* tile, void** raw) noexcept {
        return call("get_raw", &HostCalls::get_raw, tile, raw);
    }
    static int get_stride(void* tile, int* stride) noexcept {
        return call("get_stride", &HostCalls::get_stride, tile, stride);
    }
    static int get_elem_type(void* tile, int* type) noexcept {
        return call("get_elem_type", &HostCalls::get_elem_type, tile, type);
    }
    static int create_tile(void** tile) noexcept {
        return call("create_tile", &HostCalls::create_tile, tile);
    }
    static int destroy_tile(void* tile) noexcept {
        return call("destroy_tile", &HostCalls::destroy_tile, tile);
    }
    static int get_rect(void* tile, vrlu::HostRect* rect) noexcept {
        return call("get_rect", &HostCalls::get_rect, tile, rect);
    }
    static int release_raw(void* tile) noexcept {
        return call("release_raw", &HostCalls::release_raw, tile);
    }
    static int register_pages(void* node, int32_t count, const vrlu::PageRecord* page, int* reason,
                              void** entry) noexcept {
        return call("register_pages", &HostCalls::register_pages, node, count, page, reason, entry);
    }
    static int declare_port(void* node, const char* name, int32_t third) noexcept {
        return call("declare_port", &HostCalls::declare_port, node, name, third);
    }

    // Writes this instantiation's addresses into the slot. It has to run before the slot's record
    // reaches a plug-in, which take_slot ensures. A function added to a record must be assigned
    // here too, or the plug-in finds a null pointer.
    static void fill() {
        Slot& s = g_slots[K];
        s.hostif.version = {1, 0};
        s.hostif.get_iface = &get_iface;
        s.hostif.release_iface = &release_iface;
        s.nodeif.version = {1, 0};
        s.nodeif.get_port = &get_port;
        s.nodeif.get_param = &get_param;
        s.nodeif.set_user_data = &set_user_data;
        s.nodeif.get_user_data = &get_user_data;
        s.portif.version = {1, 0};
        s.portif.is_connected = &is_connected;
        s.portif.get_fx = &get_fx;
        s.fxif.version = {1, 0};
        s.fxif.get_bbox = &get_bbox;
        s.fxif.render_to_tile = &render_to_tile;
        s.paramif.version = {1, 0};
        s.paramif.get_value = &get_value;
        s.tileif.version = {1, 0};
        s.tileif.get_raw = &get_raw;
        s.tileif.get_stride = &get_stride;
        s.tileif.get_elem_type = &get_elem_type;
        s.tileif.create_tile = &create_tile;
        s.tileif.destroy_tile = &destroy_tile;
        s.tileif.get_rect = &get_rect;
        s.tileif.release_raw = &release_raw;
        s.setupif.version = {1, 0};
        s.setupif.register_pages = &register_pages;
        s.setupif.declare_port = &declare_port;
    }
};

// Expands to one fill call for each number from 0 to kSlotCount - 1, turning the run-time slot
// numbers into template arguments.
template <size_t... K>
void fill_slots(std::index_sequence<K...>) {
    (SlotCalls<static_cast<int>(K)>::fill(), ...);
}

// Takes a free slot for owner, filling every slot's records on first use.
int take_slot(Host* owner) {
    static std::once_flag filled;
    std::call_once(filled, [] { fill_slots(std::make_index_sequence<kSlotCount>{}); });
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    for (int n = 0; n < kSlotCount; ++n) {
        // The search starts after the slot handed out last and wraps around. With g_next_slot at
        // 14 and slots 14 and 15 taken, n = 2 gives 16 % 16 = 0. Going round delays the reuse of a
        // freed slot, so a stale record is more likely to find no owner than to reach a new Host.
        const int k = (g_next_slot + n) % kSlotCount;
        if (!g_slots[k].in_use) {
            g_slots[k].in_use = true;
            g_slots[k].owner.store(owner, std::memory_order_release);
            g_next_slot = (k + 1) % kSlotCount;
            return k;
        }
    }
    // Thrown from the Host constructor, so no destructor runs and no slot has to be given back.
    throw std::runtime_error("host: more than 16 Host objects alive at once");
}

// Makes later calls through the slot's records count as orphans. The records keep their function
// pointers, so they can still be called. Both fields change under the mutex, so host_alive sees
// them agree.
void give_slot(int k) {
    std::lock_guard<std::mutex> lock(g_slot_mutex);
    g_slots[k].owner.store(nullptr, std::memory_order_release);
    g_slots[k].in_use = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tile

cv::Mat Tile::view() {
    // The matrix returned below shares the tile's memory and copies nothing. It is valid only
    // until the tile is shaped again or destroyed.
    if (!has_memory()) return cv::Mat();
    int type;
    if (elem_type_ == vrlu::kTileType32P) {
        type = CV_8UC4;
    } else if (elem_type_ == vrlu::kTileType64P) {
        type = CV_16UC4;
    } else {
        return cv::Mat();
    }
    // An empty tile yields an empty matrix that still has the right type and dimensions and does
    // not refer to the buffer.
    if (width_ == 0 || height_ == 0) return cv::Mat(height_, width_, type);
    return cv::Mat(height_, width_, type, memory_.data(), static_cast<size_t>(stride_));
}

// The cast is needed only because view is not const; nothing is written. The clone owns its
// pixels, leaves the row padding behind and may outlive the tile.
cv::Mat Tile::to_mat() const {
    return const_cast<Tile*>(this)->view().clone();
}

// Copies the top left part that both have in common. An image 10 wide and 4 high put into a tile 6
// wide and 8 high fills 6 by 4 pixels, and the other rows keep their content.
void Tile::fill(const cv::Mat& image) {
    cv::Mat pixels = view();
    // The types must match before copyTo: with another type it would allocate a new matrix for the
    // temporary target and leave the tile unchanged.
    if (pixels.empty() || image.empty() || image.type() != pixels.type()) return;
    const int w = std::min(image.cols, pixels.cols);
    const int h = std::min(image.rows, pixels.rows);
    image(cv::Rect(0, 0, w, h)).copyTo(pixels(cv::Rect(0, 0, w, h)));
}

// Tells whether someone wrote past the end of a row, by looking for bytes that no longer hold the
// value shape_tile put there. A tile 3 pixels wide with 4 bytes each and a stride of 20 has bytes
// 12 to 19 of each row checked.
bool Tile::padding_intact() const {
    if (!has_memory()) return true;
    const size_t pixel_bytes = static_cast<size_t>(width_) * bytes_per_pixel(elem_type_);
    // shape_tile lays out one padded row even for a height of 0, and that row is checked as well.
    const int rows = std::max(height_, 1);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* r = row(y);
        for (size_t i = pixel_bytes; i < static_cast<size_t>(stride_); ++i) {
            if (r[i] != kPaddingByte) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sources

vrlu::HostRect ImageSource::default_box() const {
    // One image pixel covers one unit, with the image's first pixel at (x, y).
    return vrlu::HostRect{x, y, x + image.cols, y + image.rows};
}

// Gives the same box for all frames and settings. When it fails, out is left alone, and get_bbox
// then leaves the flag at 0.
bool ImageSource::bbox(Host&, const vrlu::RenderSettings*, double, vrlu::HostRect& out) {
    if (bbox_fails) return false;
    out = box ? *box : default_box();
    return true;
}

// Shapes the tile to the rectangle and copies the part of the image that lies inside it. Pixels
// outside the image stay at the zeros shape_tile wrote. Must be called without the host's mutex.
void ImageSource::render(Host& host, const vrlu::RenderSettings*, double,
                         const vrlu::HostRect& rect, Tile& tile) {
    // An explicit element type wins over the one derived from the image's depth, which allows a
    // tile type that does not suit the image.
    const int type = elem_type ? *elem_type
                               : (image.depth() == CV_16U ? vrlu::kTileType64P : vrlu::kTileType32P);
    if (!host.shape_tile(tile, rect, type)) return;
    const int bpp = bytes_per_pixel(type);
    // Pixels are copied bytewise and never converted. When the layouts differ, the tile has
    // already been shaped and stays zeroed.
    const bool layout_matches = (image.type() == CV_8UC4 && bpp == 4) ||
                                (image.type() == CV_16UC4 && type == vrlu::kTileType64P);
    if (!layout_matches || image.empty()) return;

    // Tile pixel (i, j) shows image pixel (first_x + i, first_y + j). The
    // overlap is worked out in doubles so that any rectangle stays in range.
    const double first_x = std::floor(rect.x0 - x);
    // Rounding down gives the pixel that holds the rectangle's corner. With y = 0 and rect.y0 =
    // -2.5 the first row is -3, so rows 0 to 2 of the tile lie above the image and tile row 3
    // shows image row 0.
    const double first_y = std::floor(rect.y0 - y);
    // Differences of finite doubles can still overflow, and none of the comparisons below could be
    // trusted with a NaN.
    if (!std::isfinite(first_x) || !std::isfinite(first_y)) return;
    // Continuing those numbers across: for first_x = -3, a tile 8 wide and an image 100 wide, i
    // runs from max(0, 3) = 3 to min(8, 103) = 8, so five pixels are copied per row.
    const double i_begin = std::max(0.0, -first_x);
    const double i_end = std::min(static_cast<double>(tile.width()), image.cols - first_x);
    const double j_begin = std::max(0.0, -first_y);
    const double j_end = std::min(static_cast<double>(tile.height()), image.rows - first_y);
    // Leaves when the image and the rectangle do not meet. Past this point first_x is above -width
    // and below image.cols, and first_y likewise for the rows, so the casts to int cannot
    // overflow.
    if (!(i_begin < i_end) || !(j_begin < j_end)) return;
    const int i0 = static_cast<int>(i_begin), i1 = static_cast<int>(i_end);
    const int j0 = static_cast<int>(j_begin), j1 = static_cast<int>(j_end);
    const int src_x0 = static_cast<int>(first_x) + i0;
    for (int j = j0; j < j1; ++j) {
        const int src_y = static_cast<int>(first_y) + j;
        // Copied row by row because both sides may have a stride longer than their pixels, and so
        // that the tile's padding is not touched.
        std::memcpy(tile.row(j) + static_cast<size_t>(i0) * bpp,
                    image.ptr(src_y) + static_cast<size_t>(src_x0) * bpp,
                    static_cast<size_t>(i1 - i0) * bpp);
    }
}

// A result of 0 from the plug-in means success. The plug-in may call back into a host here, so no
// Host mutex may be held.
bool PluginSource::bbox(Host&, const vrlu::RenderSettings* settings, double frame,
                        vrlu::HostRect& out) {
    return plugin.do_get_bbox(node, settings, frame, out) == 0;
}

void PluginSource::render(Host& host, const vrlu::RenderSettings* settings, double frame,
                          const vrlu::HostRect& rect, Tile& tile) {
    // Gives the tile its memory before the plug-in draws into it. If the shape is refused, the
    // plug-in is called all the same and finds a tile with stride 0 and no pixels.
    host.shape_tile(tile, rect, elem_type);
    plugin.do_compute(node, settings, frame, tile);
}

// ---------------------------------------------------------------------------
// Node

void* Node::user_data() const {
    // Nodes have no lock of their own; they share their Host's, because plug-in calls reach the
    // same fields through HostCalls.
    std::lock_guard<std::mutex> lock(host_.mutex_);
    return user_data_;
}

void Node::set_user_data(void* data) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    user_data_ = data;
}

// Returns the existing port unchanged, connection included, if the name is known. Ports are held
// by pointer, so the reference and the handle stay valid while other ports come and go.
Port& Node::add_port(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto& slot = ports_[name];
    if (!slot) {
        slot = std::make_unique<Port>();
        slot->name_ = name;
        // Without this entry find would reject the port's handle although get_port gives it out.
        host_.live_ports_.insert(slot.get());
    }
    return *slot;
}

// Creates the port if needed and attaches the source, replacing an earlier one. The source is not
// owned, so it must outlive the connection.
Port& Node::connect(const std::string& name, Source& fx) {
    // add_port locks the mutex itself, so it has to finish before the lock below is taken.
    Port& p = add_port(name);
    std::lock_guard<std::mutex> lock(host_.mutex_);
    p.connected_ = true;
    p.fx_ = &fx;
    return p;
}

// Sets up the odd case in which is_connected answers 1 and get_fx fails.
Port& Node::connect_null(const std::string& name) {
    Port& p = add_port(name);
    std::lock_guard<std::mutex> lock(host_.mutex_);
    p.connected_ = true;
    p.fx_ = nullptr;
    return p;
}

// The port stays, or is created, and is_connected answers 0 for it. After remove_port, in
// contrast, get_port fails for the name.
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
    // The live entry goes first, while the port still exists to supply its address. A plug-in that
    // kept the handle then gets a fault instead of reaching freed memory.
    host_.live_ports_.erase(it->second.get());
    ports_.erase(it);
}

Port* Node::port(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = ports_.find(name);
    return it == ports_.end() ? nullptr : it->second.get();
}

// A fixed value is a curve that ignores the frame, so get_value needs only one way to read a
// parameter.
void Node::set_param(const std::string& name, double value) {
    set_param(name, Param::Curve([value](double) { return value; }));
}

// Replacing the curve keeps the Param object, so handles a plug-in already holds remain valid and
// read the new values.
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

// Makes a step curve from frames to values. With {0: 1, 10: 5}, frame 4 finds entry 10 and steps
// back to 1, and frame 10 finds the end and steps back to 5. Frames before the first entry, such
// as -3, take its value, 1. An empty table gives 0.
void Node::set_param_table(const std::string& name, std::map<double, double> table) {
    set_param(name, Param::Curve([table = std::move(table)](double frame) {
                  if (table.empty()) return 0.0;
                  auto it = table.upper_bound(frame);
                  if (it == table.begin()) return it->second;
                  return std::prev(it)->second;
              }));
}

void Node::remove_param(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = params_.find(name);
    if (it == params_.end()) return;
    // As for ports, the handle is withdrawn before the object is destroyed.
    host_.live_params_.erase(it->second.get());
    params_.erase(it);
}

// Null if there is no such parameter. The pointer is valid until remove_param is called for the
// name.
Param* Node::param(const std::string& name) {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : it->second.get();
}

// Replaces the curves of parameters that already exist and leaves unlisted ones alone. If a name
// occurs twice, the later default stays. Each set_param locks for itself, so this must be called
// without the mutex.
void Node::set_params_to_defaults(const PageRegistration& registration) {
    for (const ParamRegistration* p : registration.all_params()) {
        set_param(p->name, p->default_value);
    }
}

// Goes by the declared names alone. Ports that already exist keep their connections, so a second
// call changes nothing.
void Node::add_declared_ports() {
    for (const std::string& name : declared_port_names()) {
        if (port(name) == nullptr) add_port(name);
    }
}

std::vector<DeclaredPort> Node::declared_ports() const {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    return declared_;
}

// Names come in the order of declaration, with repeats kept.
std::vector<std::string> Node::declared_port_names() const {
    std::vector<std::string> names;
    for (const DeclaredPort& p : declared_ports()) names.push_back(p.name);
    return names;
}

std::vector<PageRegistration> Node::registrations() const {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    std::vector<PageRegistration> mine;
    for (const PageRegistration& r : host_.registrations_) {
        // Matched by the node's address. A clone therefore does not show what its original
        // registered.
        if (r.node == this) mine.push_back(r);
    }
    return mine;
}

// Flattens the groups in order. The pointers lead into this registration, so it must outlive them
// and its groups must not change meanwhile. Keep the registration in a variable instead of calling
// this on a temporary.
std::vector<const ParamRegistration*> PageRegistration::all_params() const {
    std::vector<const ParamRegistration*> params;
    for (const GroupRegistration& g : groups) {
        for (const ParamRegistration& p : g.params) params.push_back(&p);
    }
    return params;
}

// Returns the first match across the groups, or null. The pointer has the same limits as those
// from all_params.
const ParamRegistration* PageRegistration::find_param(const std::string& param_name) const {
    for (const ParamRegistration* p : all_params()) {
        if (p->name == param_name) return p;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Host

Host::Host() {
    answers_.fill(IfaceAnswer::give);
    // Taking the slot comes last because it makes the Host reachable from plug-in threads; the
    // answers must be set by then.
    slot_ = take_slot(this);
}

// The slot is given up before the members are destroyed, so calls that start afterwards find no
// owner instead of a half-destroyed Host.
Host::~Host() { give_slot(slot_); }

// The record lies in static storage and outlives the Host; calls through it then fail.
vrlu::HostIf* Host::hostif() const { return &g_slots[slot_].hostif; }

const void* Host::iface_record(Iface iface) const { return record_of(slot_, iface); }

// Affects later get_iface calls only. A record the plug-in already has keeps working.
void Host::set_iface(Iface iface, IfaceAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[index_of(iface)] = answer;
}

Node& Host::create_node(std::string label) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nodes are held by pointer, so growing the list moves no node and references and handles stay
    // good.
    nodes_.push_back(std::unique_ptr<Node>(new Node(*this, std::move(label))));
    live_nodes_.insert(nodes_.back().get());
    return *nodes_.back();
}

// Gives the clone its own ports and parameters under new handles, connected to the same sources.
// The user data pointer is shared and not duplicated, and declared ports are not carried over.
// source should belong to this Host, because only this Host's mutex is held while its maps are
// read.
Node& Host::clone_node(const Node& source, std::string label) {
    // create_node locks the mutex itself, so it must come before the lock.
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
        // Built field by field, unlike the port above, so that the list of frames read from the
        // original does not follow into the copy.
        auto copy = std::make_unique<Param>();
        copy->name_ = param->name_;
        copy->curve_ = param->curve_;
        live_params_.insert(copy.get());
        clone.params_[name] = std::move(copy);
    }
    return clone;
}

ImageSource& Host::add_image_source(cv::Mat image, double x, double y) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(std::make_unique<ImageSource>(std::move(image), x, y));
    live_sources_.insert(sources_.back().get());
    // The cast is correct because the element was added just above under the same lock. The source
    // is owned by the Host, and the reference survives later additions.
    return static_cast<ImageSource&>(*sources_.back());
}

// The source keeps using plugin and node when it is asked for pixels. Its handle is usable in
// get_bbox and render_to_tile as soon as it is in the live set.
PluginSource& Host::add_plugin_source(Plugin& plugin, Node& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(std::make_unique<PluginSource>(plugin, node));
    live_sources_.insert(sources_.back().get());
    return static_cast<PluginSource&>(*sources_.back());
}

// The caller must hold the mutex, as create_tile and make_tile do; it is not taken here.
Tile& Host::new_tile(bool made_by_plugin) {
    auto tile = std::make_unique<Tile>();
    tile->made_by_plugin_ = made_by_plugin;
    // Refers to the tile itself and not to the pointer that owns it, so it stays valid after the
    // move into the map.
    Tile& ref = *tile;
    tiles_[&ref] = std::move(tile);
    return ref;
}

Tile& Host::make_tile(const vrlu::HostRect& rect, int elem_type) {
    Tile* tile;
    {
        // The lock covers only the insertion, because shape_tile locks the same mutex when it
        // refuses.
        std::lock_guard<std::mutex> lock(mutex_);
        tile = &new_tile(false);
    }
    // If the shape is refused, the caller still gets a tile, with zero size and no memory. Only a
    // tile with pixels is given the sentinel colour.
    if (shape_tile(*tile, rect, elem_type) && tile->width() > 0 && tile->height() > 0) {
        const cv::Scalar& sentinel =
            elem_type == vrlu::kTileType64P ? options.sentinel_16u : options.sentinel_8u;
        const int type = elem_type == vrlu::kTileType64P ? CV_16UC4 : CV_8UC4;
        // The stride is passed on so that only pixels are overwritten and the padding keeps its
        // check bytes.
        cv::Mat(tile->height(), tile->width(), type, tile->memory_.data(),
                static_cast<size_t>(tile->stride()))
            .setTo(sentinel);
    }
    return *tile;
}

// Removes the tile whoever made it and without touching the created and destroyed counts. The
// reference must not be used afterwards.
void Host::release_tile(Tile& tile) {
    std::lock_guard<std::mutex> lock(mutex_);
    tiles_.erase(&tile);
}

// Gives a tile its size, stride and memory, or leaves it empty and records why. The fields are
// written without the lock, so no other thread may use the tile meanwhile. For (0, 0, 10.7, 4)
// with 4 bytes per pixel and a padding of 8, the width is 10, the stride 48 and the buffer 192
// bytes, with padding in bytes 40 to 47 of each row.
bool Host::shape_tile(Tile& tile, const vrlu::HostRect& rect, int elem_type) {
    tile.rect_ = rect;
    tile.elem_type_ = elem_type;
    // Cleared before the checks so that a refused tile never keeps the pixels or sizes of its last
    // use. An existing view of it becomes invalid here.
    tile.memory_.clear();
    tile.memory_.shrink_to_fit();
    tile.width_ = tile.height_ = tile.stride_ = 0;

    const double w = rect.x1 - rect.x0;
    const double h = rect.y1 - rect.y0;
    // A padding of 7, for example, stays 7 with 4-byte pixels and becomes 8 with 8-byte pixels.
    const int bpp = bytes_per_pixel(elem_type);
    // 16-bit rows must start on a 16-bit boundary, so the padding is kept even.
    const int padding = std::max(0, options.tile_padding) +
                        ((bpp == 8 && options.tile_padding % 2 != 0) ? 1 : 0);
    std::string refused;
    // This test has to come first: a NaN makes each of the later comparisons false and would get
    // through to the casts.
    if (!std::isfinite(w) || !std::isfinite(h)) {
        refused = "size not finite";
    } else if (w < 0 || h < 0) {
        refused = "negative size";
    } else if (w >= 2147483648.0 || h >= 2147483648.0) {
        refused = "size beyond the int range";
    } else {
        // Fractions are cut off, so a width of 0.5 gives 0 pixels. The double is known to fit an
        // int by now.
        const size_t width = static_cast<size_t>(static_cast<int>(w));
        const size_t height = static_cast<size_t>(static_cast<int>(h));
        const size_t stride = width * bpp + padding;
        // The byte count is checked by division first so it cannot wrap.
        const size_t rows = std::max<size_t>(height, 1);
        // The stride must fit an int because get_stride hands it out as one. For the size test
        // after it, a limit of 100 bytes and a stride of 48 give 100 / 48 = 2, so two rows pass
        // and three are refused.
        if (stride > 2147483647u) {
            refused = "stride beyond the int range";
        } else if (rows > options.max_tile_bytes / std::max<size_t>(stride, 1)) {
            refused = "more than " + std::to_string(options.max_tile_bytes) + " bytes";
        } else {
            tile.width_ = static_cast<int>(width);
            tile.height_ = static_cast<int>(height);
            tile.stride_ = static_cast<int>(stride);
            // At least one byte is allocated, so an accepted tile has a buffer even when its width
            // and padding are both 0. Starting from zeros matters to ImageSource::render, which
            // writes only where the image is.
            tile.memory_.assign(std::max<size_t>(rows * stride, 1), 0);
            for (size_t y = 0; y < rows; ++y) {
                std::memset(tile.memory_.data() + y * stride + width * bpp, kPaddingByte, padding);
            }
            return true;
        }
    }
    // Locked only here, so callers must not hold the mutex. Refusals have their own list because
    // they are the host's decision about a size and not a broken calling rule.
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.push_back("tile " + rect_text(rect) + " refused: " + refused);
    return false;
}

// Appends without locking, as fault does below; the caller must hold mutex_. Locking here would
// deadlock, since the operations call it with the mutex held.
void Host::record(std::string op, std::string arg, const void* handle) {
    events_.push_back(Event{std::move(op), std::move(arg), handle});
}

// Only notes the text. Whether the call goes on or fails is decided where fault is called.
void Host::fault(std::string text) { faults_.push_back(std::move(text)); }

// Returns a copy, as the other list accessors do, so the caller can go through it while plug-ins
// keep calling.
std::vector<Event> Host::event_records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> Host::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(events_.size());
    for (const Event& e : events_) texts.push_back(e.text());
    return texts;
}

// The whole text has to match, so an event with an argument is not found by its operation name
// alone unless text() leaves the argument out.
int Host::count(const std::string& event_text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Event& e : events_) n += e.text() == event_text ? 1 : 0;
    return n;
}

// Empties the event list alone. Counters, faults and refusals go on from where they were.
void Host::clear_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

int Host::acquired(Iface iface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acquired_[index_of(iface)];
}

int Host::released(Iface iface) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_[index_of(iface)];
}

int Host::get_iface_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return get_iface_calls_;
}

int Host::unknown_iface_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknown_iface_requests_;
}

int Host::tiles_created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tiles_created_;
}

int Host::tiles_destroyed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tiles_destroyed_;
}

// Counted from the tiles that exist now and not as created minus destroyed, because release_tile
// can remove a tile without changing either number.
int Host::live_plugin_tiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& entry : tiles_) n += entry.second->made_by_plugin_ ? 1 : 0;
    return n;
}

int Host::get_raw_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return get_raw_calls_;
}

int Host::release_raw_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return release_raw_calls_;
}

// True when each get_raw has been answered by one release_raw in turn. Two get_raw calls followed
// by two releases bring the tile's count back to 0, yet the result is false.
bool Host::raw_balanced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag covers what the counts cannot show: overlapping or stray calls, and tiles destroyed
    // while still held. Nothing in these methods clears it, so one breach lasts for the life of
    // the Host.
    if (raw_broken_) return false;
    for (const auto& entry : tiles_) {
        if (entry.second->raw_outstanding_ != 0) return false;
    }
    return true;
}

std::vector<std::string> Host::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

std::vector<std::string> Host::refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

std::vector<PageRegistration> Host::registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

std::vector<DeclaredPort> Host::declared_ports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return declared_;
}

}  // namespace host

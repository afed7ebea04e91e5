// The host's plug-in boundary as byte layouts: the exported list and record,
// the handler table, the host record, the six interfaces with their slot
// offsets, the registration records and the rectangle and settings records.
// Nothing else in the code touches raw offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrlu {

using NodeHandle = void*;
using PortHandle = void*;
using FxHandle = void*;
using ParamHandle = void*;
using TileHandle = void*;

// x0, y0 (left, top) to x1, y1 (right, bottom) on the host's plane.
struct HostRect {
    // Width is x1 - x0 and height y1 - y0; the values may be fractional, so users of the rectangle
    // round them to pixels.
    double x0, y0, x1, y1;
};
// The host fills this record through a pointer, so its size has to stay at four packed doubles.
static_assert(sizeof(HostRect) == 32);

// The host's render settings; its meaning is the host's. Only bytes 16 to
// 127 are ever read (as an 80-byte block and eight int32).
struct RenderSettings {
    // The last block read starts at byte 96 and takes eight int32, so it ends at 96 + 32 = 128,
    // exactly the end of this array; a shorter array would be read past its end.
    unsigned char bytes[128];
};
static_assert(sizeof(RenderSettings) == 128);

// ---------------------------------------------------------------------------
// Interface identifiers: 16 bytes as passed, stored followed by 8 zero bytes.
struct IfaceId {
    uint8_t bytes[16];
    // Part of the stored constant, so that the eight bytes after the identifier are defined zeros
    // and not whatever follows in memory.
    uint8_t zero[8];
};
// All members are bytes, so there is no padding: 16 + 8 = 24.
static_assert(sizeof(IfaceId) == 24);

// The trailing {} in this and the following constants value-initialises the zero member.
inline constexpr IfaceId kNodeIfId{{0x21, 0xea, 0x14, 0xcc, 0xd8, 0x13, 0x3b, 0x4a,
                                    0x75, 0x93, 0xdd, 0xdd, 0xc9, 0x68, 0x4f, 0xaa}, {}};
inline constexpr IfaceId kPortIfId{{0x23, 0xa4, 0x89, 0x2f, 0x2d, 0x1d, 0x3f, 0x43,
                                    0x3e, 0xb9, 0x6f, 0x5f, 0x74, 0x83, 0xfd, 0xcf}, {}};
inline constexpr IfaceId kFxIfId{{0x53, 0xfc, 0xf9, 0x26, 0x2b, 0x63, 0x2f, 0x42,
                                  0xa0, 0x87, 0x74, 0x54, 0xf5, 0x47, 0x45, 0x8a}, {}};
inline constexpr IfaceId kParamIfId{{0x55, 0x4a, 0x3e, 0x2e, 0x39, 0x85, 0x20, 0x45,
                                     0x66, 0xa2, 0x4d, 0xec, 0x89, 0x21, 0xd3, 0x15}, {}};
inline constexpr IfaceId kTileIfId{{0x25, 0xd5, 0x2b, 0x88, 0x7e, 0x93, 0x7c, 0x42,
                                    0x68, 0x9d, 0x62, 0x65, 0x1f, 0x65, 0xca, 0x4e}, {}};
inline constexpr IfaceId kSetupIfId{{0x07, 0x91, 0xde, 0xcf, 0x9d, 0xc5, 0x4c, 0x41,
                                     0x4a, 0xae, 0x33, 0x79, 0xa9, 0x5b, 0x11, 0x3d}, {}};

// Every versioned record begins with this pair; here always (1, 0).
struct VersionPair {
    // Two int32 fill 8 bytes, so a pointer placed after the pair lands on offset 8 without
    // padding.
    int32_t major, minor;
};
static_assert(sizeof(VersionPair) == 8);

// ---------------------------------------------------------------------------
// Host record, the argument of vorlo_plugin_init. +0 is not read.
struct HostIf {
    VersionPair version;
    // (identifier, &interface preset null, unused, unused, 0) -> 0 = written.
    int (*get_iface)(const void* id, void** iface, void* unused3, void* unused4, int32_t zero);
    // Takes the interface pointer that get_iface wrote, not the identifier.
    int (*release_iface)(void* iface);
};
// The offset checks in this header hold only with 8-byte pointers; a 32-bit build stops here
// instead of calling through the wrong slot.
static_assert(offsetof(HostIf, get_iface) == 8);
static_assert(offsetof(HostIf, release_iface) == 16);

// Slots are found by position alone, so members must not be reordered or removed, even the unused
// ones. The same holds for the other interfaces below.
struct NodeIf {
    VersionPair version;
    // The callers preset *port to null and test it afterwards; they do not look at the returned
    // int.
    int (*get_port)(NodeHandle node, const char* name, PortHandle* port);
    // The two unused slots span bytes 16 to 31 and keep get_param at 32.
    void* unused16;
    void* unused24;
    int (*get_param)(NodeHandle node, const char* name, ParamHandle* param);
    // The pointer comes back from get_user_data as void* and is cast to const Fx* without a check,
    // so nothing but an Fx pointer may be stored here.
    int (*set_user_data)(NodeHandle node, void* data);
    int (*get_user_data)(NodeHandle node, void** data);
};
static_assert(offsetof(NodeIf, get_port) == 8);
static_assert(offsetof(NodeIf, get_param) == 32);
static_assert(offsetof(NodeIf, set_user_data) == 40);
static_assert(offsetof(NodeIf, get_user_data) == 48);

struct PortIf {
    VersionPair version;
    // The answer is in *connected, where 0 means no connection; callers preset it to 0, so a call
    // that writes nothing counts as disconnected.
    int (*is_connected)(PortHandle port, int* connected);
    // Writes the effect feeding this port; a null handle makes the callers skip the port.
    int (*get_fx)(PortHandle port, FxHandle* fx);
};
static_assert(offsetof(PortIf, is_connected) == 8);
static_assert(offsetof(PortIf, get_fx) == 16);

struct FxIf {
    VersionPair version;
    // Success is reported through *ok: when it is 0 the callers ignore *rect and leave that input
    // out.
    int (*get_bbox)(FxHandle fx, const RenderSettings* settings, double frame, HostRect* rect,
                    int* ok);
    // Three unused slots of 8 bytes carry the offset from 16 to 40, where render_to_tile sits.
    void* unused16;
    void* unused24;
    void* unused32;
    // The tile must already exist, made with create_tile; the caller passes null for the unused
    // argument and keeps ownership of the tile.
    int (*render_to_tile)(FxHandle fx, const RenderSettings* settings, double frame,
                          const HostRect* rect, void* unused, TileHandle tile);
};
static_assert(offsetof(FxIf, get_bbox) == 8);
static_assert(offsetof(FxIf, render_to_tile) == 40);

struct ParamIf {
    VersionPair version;
    // Holds slot 8, so that get_value stays at 16.
    void* unused8;
    int (*get_value)(ParamHandle param, double frame, int* count, double* value);
};
static_assert(offsetof(ParamIf, get_value) == 16);

// Element types reported by get_elem_type.
inline constexpr int kTileType32P = 1;  // VORLO_TILE_TYPE_32P: four 8-bit channels
// The digits count bits per pixel: 4 x 8 = 32 and 4 x 16 = 64. The tile pipeline maps them to
// CV_8UC4 and CV_16UC4 and refuses other values.
inline constexpr int kTileType64P = 2;  // VORLO_TILE_TYPE_64P: four 16-bit channels

struct TileIf {
    VersionPair version;
    int (*get_raw)(TileHandle tile, void** raw);
    int (*get_stride)(TileHandle tile, int* stride);
    int (*get_elem_type)(TileHandle tile, int* type);
    // Two unused slots cover bytes 32 to 47, ahead of create_tile at 48.
    void* unused32;
    void* unused40;
    // A tile obtained here has to be given back with destroy_tile; the pipeline ties the two calls
    // to one scoped object.
    int (*create_tile)(TileHandle* tile);
    int (*destroy_tile)(TileHandle tile);
    // Supplies a finite rectangle where an input or an enlarged result has no bounds of its own.
    int (*get_rect)(TileHandle tile, HostRect* rect);
    int (*release_raw)(TileHandle tile);
};
static_assert(offsetof(TileIf, get_raw) == 8);
static_assert(offsetof(TileIf, get_stride) == 16);
static_assert(offsetof(TileIf, get_elem_type) == 24);
static_assert(offsetof(TileIf, create_tile) == 48);
static_assert(offsetof(TileIf, destroy_tile) == 56);
static_assert(offsetof(TileIf, get_rect) == 64);
static_assert(offsetof(TileIf, release_raw) == 72);

// Declared ahead because register_pages needs only a pointer to it; the full layout has to wait
// for the packed section below.
struct PageRecord;

struct SetupIf {
    VersionPair version;
    void* unused8;
    int (*register_pages)(NodeHandle node, int32_t count, const PageRecord* page, int* reason,
                          void** entry);
    int (*declare_port)(NodeHandle node, const char* name, int32_t zero);
};
static_assert(offsetof(SetupIf, register_pages) == 16);
static_assert(offsetof(SetupIf, declare_port) == 24);

// ---------------------------------------------------------------------------
// Registration records. Fields follow each other without gaps, so several
// addresses lie on 4-byte boundaries only.
#pragma pack(push, 1)
struct ParamRecord {
    // The pair and kind take 12 bytes, so name starts at 12; with natural alignment the compiler
    // would move it to 16 and shift every later field.
    VersionPair version;     // (1, 0)
    int32_t kind;            // 0 for a parameter
    const char* name;        // 12
    const char* label;       // 20, the name again
    const char* empty_text;  // 28
    // Bytes 36 to 51, between the last address and zero52.
    uint8_t reserved36[16];
    // Brings the offset from 52 to 56, so the three doubles fall on multiples of 8 within the
    // record.
    int32_t zero52;
    double default_value;    // 56
    double min_value;        // 64
    double max_value;        // 72
    // Fills the record from 80 to its full 112 bytes. Parameters are passed as an array, so a
    // different size would misplace each record after the first.
    uint8_t reserved80[32];
};

struct GroupRecord {
    VersionPair version;      // (1, 0)
    // Lies at offset 8 in all three record types, so a reader can tell them apart before it knows
    // the rest of the layout.
    int32_t kind;             // 2 for a group
    const char* name;         // 12
    // The number of ParamRecords that lie one after another from first; it has to agree with that
    // array.
    int32_t count;            // 20
    const ParamRecord* first; // 24, null when the page has none
};

struct PageRecord {
    VersionPair version;      // (1, 0)
    int32_t kind;             // 1 for the page
    const char* name;         // 12, "Properties"
    // The number of GroupRecords in the array at first.
    int32_t count;            // 20
    const GroupRecord* first; // 24
};
#pragma pack(pop)

// The sum is 8 + 4 + 3 x 8 + 16 + 4 + 3 x 8 + 32 = 112, which holds only under the 1-byte packing
// above.
static_assert(sizeof(ParamRecord) == 112);
static_assert(offsetof(ParamRecord, kind) == 8);
static_assert(offsetof(ParamRecord, name) == 12);
static_assert(offsetof(ParamRecord, label) == 20);
static_assert(offsetof(ParamRecord, empty_text) == 28);
static_assert(offsetof(ParamRecord, reserved36) == 36);
static_assert(offsetof(ParamRecord, zero52) == 52);
static_assert(offsetof(ParamRecord, default_value) == 56);
static_assert(offsetof(ParamRecord, min_value) == 64);
static_assert(offsetof(ParamRecord, max_value) == 72);
static_assert(offsetof(ParamRecord, reserved80) == 80);
static_assert(sizeof(GroupRecord) == 32);
static_assert(offsetof(GroupRecord, name) == 12);
static_assert(offsetof(GroupRecord, count) == 20);
static_assert(offsetof(GroupRecord, first) == 24);
static_assert(sizeof(PageRecord) == 32);
static_assert(offsetof(PageRecord, name) == 12);
static_assert(offsetof(PageRecord, count) == 20);
static_assert(offsetof(PageRecord, first) == 24);

// ---------------------------------------------------------------------------
// Handler table: (1, 0), eleven handlers, five null slots.
struct HandlerTable {
    VersionPair version;
    // Returns nothing, so a failed render cannot be reported to the host this way; the
    // implementation logs it and leaves.
    void (*do_compute)(NodeHandle node, const RenderSettings* settings, double frame,
                       TileHandle out);
    // Returns 0 when *rect holds the box and 1 when there is none.
    int (*do_get_bbox)(NodeHandle node, const RenderSettings* settings, double frame,
                       HostRect* rect);
    int (*can_handle)(NodeHandle node);
    int64_t (*get_memory_requirement)(NodeHandle node);
    void (*on_new_frame)(NodeHandle node);
    void (*on_end_frame)(NodeHandle node);
    int (*node_create)(NodeHandle node);
    int (*node_destroy)(NodeHandle node);
    int (*setup)(NodeHandle node);
    int (*start_render)(NodeHandle node);
    int (*end_render)(NodeHandle node);
    // The version pair and eleven handlers end at 8 + 11 x 8 = 96; these five slots bring the
    // table to 96 + 40 = 136 bytes.
    void* null_slots[5];
};
static_assert(sizeof(HandlerTable) == 136);
static_assert(offsetof(HandlerTable, do_compute) == 8);
static_assert(offsetof(HandlerTable, do_get_bbox) == 16);
static_assert(offsetof(HandlerTable, can_handle) == 24);
static_assert(offsetof(HandlerTable, get_memory_requirement) == 32);
static_assert(offsetof(HandlerTable, on_new_frame) == 40);
static_assert(offsetof(HandlerTable, on_end_frame) == 48);
static_assert(offsetof(HandlerTable, node_create) == 56);
static_assert(offsetof(HandlerTable, node_destroy) == 64);
static_assert(offsetof(HandlerTable, setup) == 72);
static_assert(offsetof(HandlerTable, start_render) == 80);
static_assert(offsetof(HandlerTable, end_render) == 88);
static_assert(offsetof(HandlerTable, null_slots) == 96);

// The plug-in record the host reads: 144 bytes.
struct PluginRecord {
    // The two pairs fill 16 bytes, which places the first string pointer at 16.
    VersionPair version1;      // (1, 0)
    VersionPair version2;      // (1, 0)
    const char* name;          // 16
    const char* vendor;        // 24
    const char* identifier;    // 32
    const char* note;          // 40
    const char* help_url;      // 48
    // Three 8-byte words, from 56 up to class_code at 80.
    uint64_t reserved56[3];
    uint64_t class_code;       // 80, 16
    uint64_t reserved88[3];
    // Only the address is stored, so the table has to live as long as the host may call its
    // handlers.
    const HandlerTable* handlers;  // 112
    uint64_t reserved120[3];
};
static_assert(sizeof(PluginRecord) == 144);
static_assert(offsetof(PluginRecord, name) == 16);
static_assert(offsetof(PluginRecord, vendor) == 24);
static_assert(offsetof(PluginRecord, identifier) == 32);
static_assert(offsetof(PluginRecord, note) == 40);
static_assert(offsetof(PluginRecord, help_url) == 48);
static_assert(offsetof(PluginRecord, reserved56) == 56);
static_assert(offsetof(PluginRecord, class_code) == 80);
static_assert(offsetof(PluginRecord, reserved88) == 88);
static_assert(offsetof(PluginRecord, handlers) == 112);
static_assert(offsetof(PluginRecord, reserved120) == 120);

// The value for PluginRecord::class_code.
inline constexpr uint64_t kPluginClassCode = 16;

// The exported list: (1, 0), first record, just past the last record.
struct PluginInfoList {
    VersionPair version;
    // A half-open range: the number of records is end - begin, so a list of one has end == begin +
    // 1.
    const PluginRecord* begin;
    const PluginRecord* end;
};
static_assert(sizeof(PluginInfoList) == 24);
static_assert(offsetof(PluginInfoList, begin) == 8);
static_assert(offsetof(PluginInfoList, end) == 16);

// Names of the three exports, as the host looks them up.
inline constexpr const char* kInfoListSymbol = "vorlo_plugin_info_list";
// The symbol has to match PluginInitFn: it receives the host record through which the interfaces
// are obtained.
inline constexpr const char* kInitSymbol = "vorlo_plugin_init";
// The symbol has to match PluginExitFn, which takes and returns nothing.
inline constexpr const char* kExitSymbol = "vorlo_plugin_exit";
using PluginInitFn = int (*)(HostIf* hostif);
using PluginExitFn = void (*)();

}  // namespace vrlu

/*
 * Loads a plug-in library, checks its exported list and first record, and calls its entry points
 * and handlers through typed wrappers. A small set of platform functions hides the difference
 * between LoadLibrary and dlopen. Whatever is read through list_, record_, init_ and exit_ lies
 * inside the library, so these pointers live exactly as long as library_ is set. Handler calls
 * pass through handler(), which turns an unloaded library or an empty slot into a PluginError.
 * node_create and node_destroy also keep created_nodes_, from which the destructor destroys what
 * is left before it closes the library.
 */
#include "host/plugin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace host {

namespace {

// Building a std::string from a null pointer is undefined, and a record may leave optional texts
// such as vendor or note null.
std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The loader's four operations, on the platform's own calls.
#ifdef _WIN32

void* open_library(const std::string& path) {
    // No error dialog for a file that is not a DLL: the failure is reported.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Saved at once and put back below, because the SetErrorMode call in between could change the
    // value that last_load_error() reads afterwards.
    const DWORD error = GetLastError();
    SetErrorMode(mode);
    SetLastError(error);
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

// Whether the file's module is still mapped in the process.
bool library_still_loaded(const std::string& path) {
    HMODULE module = nullptr;
    // With the unchanged-refcount flag the probe takes no reference, so there is nothing to free
    // afterwards.
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) &&
           module != nullptr;
}

std::string last_load_error() { return "error " + std::to_string(GetLastError()); }

// Each plug-in carries its own OpenMP runtime and ends its worker threads
// before each handler returns (so none runs once the DLL is freed).
void keep_openmp_runtime_resident() {}

// A crash in any thread, above all one left running in a freed plug-in, ends
// the process with a failure status and one line naming it (instead of a
// system debugger that may end it as a success).
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
    std::fprintf(stderr, "unhandled exception %08lX at %p in thread %lu\n",
                 record != nullptr ? static_cast<unsigned long>(record->ExceptionCode) : 0ul,
                 record != nullptr ? record->ExceptionAddress : nullptr,
                 static_cast<unsigned long>(GetCurrentThreadId()));
    // Flushed by hand because TerminateProcess ends the process without the C runtime's usual
    // flushing at exit.
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}
// The comma expression installs the filter as a side effect of initialising this constant, so it
// is set up during static initialisation without any call from a test.
const bool g_crash_reported = (SetUnhandledExceptionFilter(&report_crash), true);

#else

// RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a handler call.
// RTLD_LOCAL keeps one plug-in's symbols from resolving references in another, which matters since
// all export the same entry names.
void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* find_symbol(void* library, const char* name) {
    dlerror();
    return dlsym(library, name);
}

void close_library(void* library) { dlclose(library); }

bool library_still_loaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so asking does
    // not load it again.
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) return false;
    dlclose(still);  // undoes the reference the probe itself took
    return true;
}

std::string last_load_error() {
    // dlerror() clears the message as it returns it, so a second call without a new failure gives
    // "unknown error".
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// The OpenMP runtime leaves its worker threads parked after a parallel
// region. Were it to leave the process with the last plug-in that brought it
// in, those threads would wake in unmapped code; so once loaded it stays.
void keep_openmp_runtime_resident() {
    // RTLD_NOLOAD keeps this from bringing in a runtime no plug-in uses. RTLD_NODELETE sticks to
    // the loaded library, so the dlclose below returns only the reference taken here and the code
    // stays mapped.
    void* runtime = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (runtime != nullptr) dlclose(runtime);
}

#endif

}  // namespace

std::string plugin_path(const std::string& dir, const std::string& effect) {
    return dir + "/MORVIK_" + effect + ".plugin";
}

Plugin::Plugin(const std::string& path) : path_(path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw PluginError("cannot load plug-in '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw PluginError("cannot load plug-in '" + path + "': not a regular file");
    }
#ifndef _WIN32
    // Discards any older loader message, so that the text in the exception belongs to this load.
    dlerror();
#endif
    library_ = open_library(path);
    if (library_ == nullptr) {
        throw PluginError("cannot load plug-in '" + path +
                          "': not a loadable shared library (" + last_load_error() + ")");
    }
    // Has to follow the load, since the runtime is only found once a plug-in has brought it in,
    // and precede the checks, since a failing one closes the library again.
    keep_openmp_runtime_resident();
    // A constructor that throws never gets its destructor run, so the library must be closed here.
    // The message is built from path and why, neither of which lies in the library.
    auto fail = [&](const std::string& why) {
        close_library(library_);
        library_ = nullptr;
        throw PluginError("'" + path + "' is not a plug-in: " + why);
    };
    auto symbol = [&](const char* name) {
        void* address = find_symbol(library_, name);
        if (address == nullptr) fail(std::string("it does not export ") + name);
        return address;
    };
    list_ = static_cast<const vrlu::PluginInfoList*>(symbol(vrlu::kInfoListSymbol));
    init_ = reinterpret_cast<vrlu::PluginInitFn>(symbol(vrlu::kInitSymbol));
    exit_ = reinterpret_cast<vrlu::PluginExitFn>(symbol(vrlu::kExitSymbol));
    if (list_->begin == nullptr) fail("its plug-in list holds no record");
    // The list is a half-open range, begin up to but not including end, so end == begin means no
    // record. Further records may follow, but only the first is used.
    if (list_->end == nullptr || list_->end <= list_->begin) {
        fail("its plug-in list does not end after its first record");
    }
    record_ = list_->begin;
    if (record_->name == nullptr || record_->identifier == nullptr) {
        fail("its plug-in record has no name or identifier");
    }
    if (record_->handlers == nullptr) fail("its plug-in record has no handler table");
}

// Entries are taken from the back, so the node created last is destroyed first. Each is removed
// before its handler runs, and the handler's answer is ignored.
Plugin::~Plugin() {
    if (library_ == nullptr) return;
    while (!created_nodes_.empty()) {
        const auto [owner, node] = created_nodes_.back();
        created_nodes_.pop_back();
        // The Host is checked first because it owns the node: once it is gone the node pointer
        // dangles and must not reach the plug-in. Such entries are simply dropped.
        if (host_alive(owner) && record_->handlers->node_destroy != nullptr) {
            record_->handlers->node_destroy(node);
        }
    }
    close_library(library_);
}

// These getters copy the text out of the library's memory, so the result outlives unload(). The
// call itself reads record_ and therefore needs a loaded plug-in.
std::string Plugin::name() const { return text_or_empty(record_->name); }
std::string Plugin::vendor() const { return text_or_empty(record_->vendor); }
std::string Plugin::identifier() const { return text_or_empty(record_->identifier); }
std::string Plugin::note() const { return text_or_empty(record_->note); }
std::string Plugin::help_url() const { return text_or_empty(record_->help_url); }

int Plugin::init(Host& host) { return init(host.hostif()); }

int Plugin::init(vrlu::HostIf* hostif) {
    if (library_ == nullptr) throw PluginError("vorlo_plugin_init: '" + path_ + "' is unloaded");
    return init_(hostif);
}

void Plugin::exit() {
    if (library_ == nullptr) throw PluginError("vorlo_plugin_exit: '" + path_ + "' is unloaded");
    exit_();
}

// Closing gives up just this object's reference. If something else in the process holds the same
// file, for example a second Plugin on the same path, the library stays mapped and the answer is
// false. Calling it again does nothing and answers true.
bool Plugin::unload() {
    if (library_ == nullptr) return true;
    close_library(library_);
    library_ = nullptr;
    // The remaining nodes get no node_destroy, as its code may be unmapped by now. Emptying the
    // list and nulling the pointers leaves nothing that refers into the library.
    created_nodes_.clear();
    list_ = nullptr;
    record_ = nullptr;
    init_ = nullptr;
    exit_ = nullptr;
    return !library_still_loaded(path_);
}

// The member pointer selects the slot and fixes the function type, so a call such as
// handler(&vrlu::HandlerTable::setup, "setup")(&node) is checked by the compiler. The test for an
// unloaded library must come first, because record_ is null after unload().
template <class Fn>
Fn Plugin::handler(Fn vrlu::HandlerTable::*slot, const char* name) const {
    if (library_ == nullptr) throw PluginError(std::string(name) + ": '" + path_ + "' is unloaded");
    Fn fn = record_->handlers->*slot;
    if (fn == nullptr) throw PluginError(std::string(name) + ": the handler slot is null");
    return fn;
}

int Plugin::node_create(Node& node) {
    auto create = handler(&vrlu::HandlerTable::node_create, "node_create");
    {
        std::lock_guard<std::mutex> lock(created_nodes_mutex_);
        // Listed before the handler runs and whatever it answers, so a node whose creation failed
        // is still destroyed at the end. The lock ends with this block and is not held while
        // plug-in code runs.
        created_nodes_.emplace_back(&node.host(), &node);
    }
    return create(&node);
}

int Plugin::node_destroy(Node& node) {
    auto destroy = handler(&vrlu::HandlerTable::node_destroy, "node_destroy");
    std::unique_lock<std::mutex> lock(created_nodes_mutex_);
    // Searches from the back, so a node created twice loses its latest entry. A reverse iterator's
    // base() lies one past its element, hence the std::next: in [A, B, A] the match is index 2,
    // and next(it).base() points to index 2. A node that is not listed is still passed to the
    // handler.
    auto it = std::find(created_nodes_.rbegin(), created_nodes_.rend(),
                        std::make_pair(&node.host(), &node));
    if (it != created_nodes_.rend()) created_nodes_.erase(std::next(it).base());
    lock.unlock();
    return destroy(&node);
}

int Plugin::setup(Node& node) { return handler(&vrlu::HandlerTable::setup, "setup")(&node); }

void Plugin::do_compute(Node& node, double frame, Tile& out) {
    // Passes the address of the Host's own settings, not a copy, so the plug-in sees the settings
    // as they stand at the call.
    do_compute(node, &node.host().settings, frame, out);
}

void Plugin::do_compute(Node& node, const vrlu::RenderSettings* settings, double frame,
                        Tile& out) {
    handler(&vrlu::HandlerTable::do_compute, "do_compute")(&node, settings, frame, &out);
}

int Plugin::do_get_bbox(Node& node, double frame, vrlu::HostRect& rect) {
    return do_get_bbox(node, &node.host().settings, frame, rect);
}

int Plugin::do_get_bbox(Node& node, const vrlu::RenderSettings* settings, double frame,
                        vrlu::HostRect& rect) {
    return handler(&vrlu::HandlerTable::do_get_bbox, "do_get_bbox")(&node, settings, frame, &rect);
}

// From here on the wrappers add only the checks in handler(); the plug-in's answer is returned as
// it is, and judging it is left to the caller.
int Plugin::start_render(Node& node) {
    return handler(&vrlu::HandlerTable::start_render, "start_render")(&node);
}

int Plugin::end_render(Node& node) {
    return handler(&vrlu::HandlerTable::end_render, "end_render")(&node);
}

void Plugin::on_new_frame(Node& node) {
    handler(&vrlu::HandlerTable::on_new_frame, "on_new_frame")(&node);
}

void Plugin::on_end_frame(Node& node) {
    handler(&vrlu::HandlerTable::on_end_frame, "on_end_frame")(&node);
}

int Plugin::can_handle(Node& node) {
    return handler(&vrlu::HandlerTable::can_handle, "can_handle")(&node);
}

int64_t Plugin::get_memory_requirement(Node& node) {
    return handler(&vrlu::HandlerTable::get_memory_requirement, "get_memory_requirement")(&node);
}

}  // namespace host

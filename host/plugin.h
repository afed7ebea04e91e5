// A plug-in library as the host loads it: the exported list and record, start
// and end, unload, and one typed call per handler of its table.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/abi.h"

namespace host {

class Host;
class Node;
class Tile;

// Why a library could not be loaded or a handler could not be called.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of a built plug-in: dir + "/MORVIK_" + effect + ".plugin".
std::string plugin_path(const std::string& dir, const std::string& effect);

class Plugin {
public:
    // Loads the library (dlopen with RTLD_NOW | RTLD_LOCAL; LoadLibrary on
    // Windows) and reads its list and
    // record. Throws PluginError for a missing file, a file that is not a
    // shared library, a missing export, or an unusable list or record.
    explicit Plugin(const std::string& path);
    // Like a host closing its scene: node_destroy for every node this
    // plug-in's node_create was called on and node_destroy was not (latest
    // first, while their Host lives), then unloads the library if unload()
    // was not called.
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& path() const { return path_; }
    bool loaded() const { return library_ != nullptr; }

    const vrlu::PluginInfoList& info_list() const { return *list_; }
    const vrlu::PluginRecord& record() const { return *record_; }
    const vrlu::HandlerTable& handlers() const { return *record_->handlers; }
    std::string name() const;
    std::string vendor() const;
    std::string identifier() const;
    std::string note() const;
    std::string help_url() const;

    // vorlo_plugin_init with the host's record (or any record).
    int init(Host& host);
    int init(vrlu::HostIf* hostif);
    // vorlo_plugin_exit.
    void exit();
    // dlclose (FreeLibrary); true when the library is then no longer in the
    // process (a dlopen with RTLD_NOLOAD, or GetModuleHandleEx, finds
    // nothing). After it no call is possible.
    bool unload();

    // The handlers, called with the node's handle. Settings default to the
    // node's Host's settings. Each throws PluginError when the slot is null
    // or the library is unloaded.
    int node_create(Node& node);
    int node_destroy(Node& node);
    int setup(Node& node);
    void do_compute(Node& node, double frame, Tile& out);
    void do_compute(Node& node, const vrlu::RenderSettings* settings, double frame, Tile& out);
    int do_get_bbox(Node& node, double frame, vrlu::HostRect& rect);
    int do_get_bbox(Node& node, const vrlu::RenderSettings* settings, double frame,
                    vrlu::HostRect& rect);
    int start_render(Node& node);
    int end_render(Node& node);
    void on_new_frame(Node& node);
    void on_end_frame(Node& node);
    int can_handle(Node& node);
    int64_t get_memory_requirement(Node& node);

private:
    template <class Fn>
    Fn handler(Fn vrlu::HandlerTable::*slot, const char* name) const;

    std::string path_;
    void* library_ = nullptr;
    const vrlu::PluginInfoList* list_ = nullptr;
    const vrlu::PluginRecord* record_ = nullptr;
    vrlu::PluginInitFn init_ = nullptr;
    vrlu::PluginExitFn exit_ = nullptr;
    // node_create called, node_destroy not yet; with the node's Host, which
    // may die first.
    std::vector<std::pair<Host*, Node*>> created_nodes_;
    std::mutex created_nodes_mutex_;
};

}  // namespace host

// The host's interfaces as a plug-in holds them, for tests that call the host
// the way a plug-in does.
#pragma once

#include <gtest/gtest.h>

#include "framework/abi.h"
#include "host/host.h"

// Fetches the six interfaces once and then clears the host's events, so a test's event list starts
// with its own calls. The view gives nothing back when it is destroyed, and its pointers are only
// for use while the host lives.
struct PluginView {
    explicit PluginView(host::Host& h) {
        node = static_cast<const vrlu::NodeIf*>(get(h, vrlu::kNodeIfId));
        port = static_cast<const vrlu::PortIf*>(get(h, vrlu::kPortIfId));
        fx = static_cast<const vrlu::FxIf*>(get(h, vrlu::kFxIfId));
        param = static_cast<const vrlu::ParamIf*>(get(h, vrlu::kParamIfId));
        tile = static_cast<const vrlu::TileIf*>(get(h, vrlu::kTileIfId));
        setup = static_cast<const vrlu::SetupIf*>(get(h, vrlu::kSetupIfId));
        h.clear_events();
    }

    static void* get(host::Host& h, const vrlu::IfaceId& id) {
        void* iface = nullptr;
        // A failed request marks the test as failed but does not stop it.
        EXPECT_EQ(h.hostif()->get_iface(&id, &iface, nullptr, nullptr, 0), 0);
        return iface;
    }

    const vrlu::NodeIf* node;
    const vrlu::PortIf* port;
    const vrlu::FxIf* fx;
    const vrlu::ParamIf* param;
    const vrlu::TileIf* tile;
    const vrlu::SetupIf* setup;
};

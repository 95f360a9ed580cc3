// The script that every page of the program gets before its own scripts run (top frame only):
// window.go.main.App with one promise-returning function per bound method,
// window.__CORB_API_URL__, and the window-drag behaviour of the --corb-draggable property.
#pragma once

#include <string>
#include <vector>

namespace corb::desktop {

inline constexpr const char* kBridgeHandler = "corbellaneBridge";
inline constexpr const char* kWindowHandler = "corbellaneWindow";

// nonce: a per-run secret that only this script knows; the host refuses messages without it,
// so frames that never ran the script (sub-frames) cannot call.
std::string bridgeScript(const std::vector<std::string>& methods, const std::string& nonce,
                         const std::string& apiURL);

}  // namespace corb::desktop

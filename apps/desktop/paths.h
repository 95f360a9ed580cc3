// The user's folders, worked out the way the program needs them at start-up.
#pragma once

#include <string>

namespace corb::desktop {

// $HOME, or the password database's entry; "" when neither is known.
std::string homeDir();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config; "" when neither is known.
std::string userConfigDir();
// Joins two parts with "/", leaving a relative second part relative to an empty first one.
std::string joinPath(const std::string& base, const std::string& name);

}  // namespace corb::desktop

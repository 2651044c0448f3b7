#pragma once

#include <QString>

// Which kind of device the launcher runs on. Plain functions without state:
// every call asks the runtime again.
namespace platform {

// Folder holding the main board's `board_vendor` and `board_name` files.
// Replaceable so tests can point it elsewhere.
extern QString board_dir;

// "linux", "windows", "macos", "android" or "xbox".
QString key();
// True where the launcher hosts games inside itself ("android", "xbox").
bool in_process();
// The AppImage file the launcher runs from, or "".
QString appimage();
bool steam_deck();
// The device name shown to the player.
QString device_name();
// True when the launcher can restart itself as a new process.
bool can_restart_process();

} // namespace platform

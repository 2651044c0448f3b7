#pragma once

class QWidget;

// Stand-ins for the parts of the window that are still to be built: the
// action bar, the two pages and the friends panel. Each carries the name
// and the place its part will have, and calls nothing that is missing, so
// the frame around them is complete. The part that replaces one takes its
// place in main.
namespace window {

class Shell;

// `BottomBar` with the `Status` line (showing the toast while one is up)
// and the `Action` button, the keyboard focus's home.
QWidget* placeholder_bottom_bar(Shell& shell);
// An empty page named `name`.
QWidget* placeholder_page(const char* name);
// `FriendsPanel` on the window's right edge, with its `CloseFriends` button.
QWidget* placeholder_friends_panel(Shell& shell);

} // namespace window

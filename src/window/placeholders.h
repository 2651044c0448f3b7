#pragma once

class QWidget;

// Stand-ins for the parts of the window that are still to be built: the
// two pages. Each carries the name
// and the place its part will have, and calls nothing that is missing, so
// the frame around them is complete. The part that replaces one takes its
// place in main.
namespace window {

// An empty page named `name`.
QWidget* placeholder_page(const char* name);

} // namespace window

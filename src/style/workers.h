#pragma once

class QThreadPool;

namespace native_ui {

// The look's worker threads: glass panes computed in bands of rows and
// pictures decoded ahead of their first use. At most one fewer than the
// machine's cores (and 7), so the window's own thread keeps one. They are
// joined when the application's event loop ends, and at the latest when the
// program exits, so none of them outlives the window.
QThreadPool& workers();

} // namespace native_ui

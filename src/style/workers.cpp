#include "workers.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace native_ui {

Workers::Workers(int limit)
{
    _pool.setMaxThreadCount(std::max(1, limit));
}

Workers::~Workers()
{
    join();
}

void Workers::start(std::function<void()> task)
{
    _pool.start(std::move(task));
}

void Workers::join()
{
    // Work no thread has begun is dropped: the application may be on its way
    // out, and whoever handed work over does what no worker began itself.
    _pool.clear();
    // Waits for what has begun, then ends and joins every thread of the pool.
    _pool.waitForDone();
}

Workers& workers()
{
    static Workers pool(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
    static const bool joined_at_quit = [] {
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { pool.join(); });
            // Also when the application goes without an event loop (a test's).
            qAddPostRoutine([] { pool.join(); });
        }
        return true;
    }();
    Q_UNUSED(joined_at_quit);
    return pool;
}

} // namespace native_ui

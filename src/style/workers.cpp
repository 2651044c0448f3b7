#include "workers.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace native_ui {

Workers::Workers(int limit) : _limit(std::max(1, limit)) {}

Workers::~Workers()
{
    join();
}

void Workers::start(std::function<void()> task)
{
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    // Idle threads take what is queued; a new one starts for the rest.
    if (qsizetype(_tasks.size()) > _idle && qsizetype(_threads.size()) < _limit)
        _threads.emplace_back([this] { _run(); });
    else
        _wake.notify_one();
}

void Workers::join()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        // Work no thread has begun is dropped: the application may be on
        // its way out, and whoever handed work over does what no worker
        // began itself.
        _tasks.clear();
        threads.swap(_threads);
    }
    _wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    std::lock_guard lock(_mutex);
    _stopping = false;
}

void Workers::_run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        if (!_tasks.empty()) {
            std::function<void()> task = std::move(_tasks.front());
            _tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (_stopping)
            return;
        ++_idle;
        _wake.wait(lock);
        --_idle;
    }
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

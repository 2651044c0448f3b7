#pragma once

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

namespace native_ui {

// The look's worker threads: glass panes computed in bands of rows and
// pictures decoded or drawn ahead of their first use. Threads start when
// work comes (a pool of Qt's) and are joined, all of them, when the
// application's event loop ends, when the application object goes, and at
// the latest when the program exits: once joined a thread has ended for the
// system too, so nothing of the look still runs while the process takes
// itself down (where the leak checker must stop every thread).
class Workers {
public:
    explicit Workers(int limit);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // At most this many threads run tasks.
    int limit() const { return _pool.maxThreadCount(); }
    // Runs `task` on one of the threads, in the order tasks come.
    void start(std::function<void()> task);
    // Drops the work no thread has begun, lets the threads finish what they
    // have begun, and joins them. Work started later starts threads again.
    // Every user does itself what no worker began, so nothing waits on
    // dropped work.
    void join();

private:
    QThreadPool _pool;
};

// The look's workers: one fewer than the machine's cores (at most 7, at
// least 1), so the window's own thread keeps one; joined when the
// application's event loop ends.
Workers& workers();

// Work handed to the workers whose result one thread will need: whoever comes
// first does it, a worker or that thread, so the thread never waits for work
// no worker has begun (on a busy machine a queued task may wait long).
template <typename Result> class FirstComer {
public:
    explicit FirstComer(std::function<Result()> work) : _work(std::move(work)) {}

    // Does the work unless someone has taken it already.
    void run()
    {
        if (_taken.exchange(true))
            return;
        Result result = _work();
        _work = nullptr;
        _done.set_value(std::move(result));
    }
    // The result: worked out here when nobody began it, else waited for.
    Result take()
    {
        run();
        return _result.get();
    }

private:
    std::function<Result()> _work;
    std::atomic<bool> _taken{false};
    std::promise<Result> _done;
    std::shared_future<Result> _result = _done.get_future().share();
};

// Hands `work` to the look's workers; take() it where the result is needed.
template <typename Result> std::shared_ptr<FirstComer<Result>> start_first_comer(std::function<Result()> work)
{
    auto task = std::make_shared<FirstComer<Result>>(std::move(work));
    workers().start([task] { task->run(); });
    return task;
}

} // namespace native_ui

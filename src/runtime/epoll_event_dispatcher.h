#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace runtime {

// An event dispatcher for threads that watch many descriptors. The kernel
// keeps the list of watched descriptors (epoll) and reports the ready ones,
// so a pass costs what happened, not what is open: poll() is handed every
// descriptor on every pass. Timers sit in a heap ordered by deadline; posted
// events and wake-ups from other threads arrive through an eventfd.
//
// Everything but wakeUp() and interrupt() runs on the dispatcher's thread.
class EpollEventDispatcher final : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when the kernel refused the epoll or eventfd descriptors.
    bool is_valid() const { return _epoll >= 0 && _quiet_epoll >= 0 && _wake >= 0; }
    // Descriptors with at least one enabled notifier.
    int watched_descriptors() const { return _watched; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int id, qint64 interval, Qt::TimerType type, QObject* object) override;
    bool unregisterTimer(int id) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int id) override;

    void wakeUp() override;
    void interrupt() override;

private:
    // One descriptor's notifiers (by QSocketNotifier::Type) and what the
    // kernel was last told about it. The serial tells a registration from an
    // earlier one of the same descriptor number, so a report that was already
    // on its way for a closed descriptor never reaches the next one's notifier.
    struct Watch {
        QSocketNotifier* notifiers[3] = {};
        std::uint32_t events = 0;
        std::uint32_t serial = 0;
        bool in_kernel = false;
        bool polled = false;
    };
    struct Timer {
        QObject* object = nullptr;
        qint64 interval_ms = 0;
        qint64 deadline_ns = 0;
        std::uint64_t serial = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        bool firing = false; // its timerEvent is running (it may run a nested loop)
        bool parked = false; // fell due while firing: due again once that returns
    };
    struct Due {
        qint64 deadline_ns;
        int id;
        std::uint64_t serial;
        bool operator>(const Due& other) const { return deadline_ns > other.deadline_ns; }
    };

    void _update(int fd);
    int _dispatch(std::uint64_t key, std::uint32_t events);
    int _activate(int fd, std::uint32_t serial, int type);
    int _activate_polled();
    int _drain_wake();

    void _schedule(int id, const Timer& timer);
    bool _is_current(const Due& due) const;
    int _wait_ms(bool include_timers, bool include_notifiers);
    int _fire_timers();
    void _forget_timer_of(QObject* object, int id);

    int _epoll = -1;       // every watched descriptor and the wake-up eventfd
    int _quiet_epoll = -1; // the eventfd alone, for passes that leave notifiers out
    int _wake = -1;
    std::atomic<bool> _wake_pending{false};
    std::atomic<bool> _interrupted{false};

    std::vector<Watch> _watches; // by descriptor number
    // Descriptors epoll refuses (regular files): always ready, as poll() says.
    std::vector<int> _polled;
    std::uint32_t _last_serial = 0;
    int _watched = 0;

    std::unordered_map<int, Timer> _timers;
    std::unordered_map<QObject*, std::vector<int>> _timers_of;
    std::vector<Due> _heap; // earliest deadline first; entries of changed timers are skipped
    std::uint64_t _last_timer_serial = 0;
};

} // namespace runtime

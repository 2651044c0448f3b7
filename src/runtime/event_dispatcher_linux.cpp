#include "epoll_event_dispatcher.h"
#include "event_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace runtime {

namespace {

// Reports handled in one pass; more ready descriptors wait for the next one
// (the kernel keeps reporting them), which keeps one pass from starving timers.
constexpr int EVENTS_PER_PASS = 512;
// The wake-up eventfd's key; descriptors' keys carry a serial above zero.
constexpr std::uint64_t WAKE_KEY = ~std::uint64_t(0);

qint64 _now_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t _key(std::uint32_t serial, int fd)
{
    return (std::uint64_t(serial) << 32) | std::uint32_t(fd);
}

// Very coarse timers keep whole seconds only, so their wake-ups can share a
// pass with one another.
qint64 _interval_ms(qint64 interval, Qt::TimerType type)
{
    if (type != Qt::VeryCoarseTimer || interval <= 0)
        return std::max<qint64>(interval, 0);
    return std::max<qint64>(1000, (interval + 500) / 1000 * 1000);
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent) : QAbstractEventDispatcher(parent)
{
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _quiet_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!is_valid()) {
        qWarning("EpollEventDispatcher: %s", std::strerror(errno));
        return;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = WAKE_KEY;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &wake);
    ::epoll_ctl(_quiet_epoll, EPOLL_CTL_ADD, _wake, &wake);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    for (const int fd : {_epoll, _quiet_epoll, _wake}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Socket notifiers ------------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const qintptr socket = notifier->socket();
    if (socket < 0 || socket > INT_MAX) {
        qWarning("EpollEventDispatcher: cannot watch descriptor %lld", qlonglong(socket));
        return;
    }
    const int fd = int(socket);
    if (size_t(fd) >= _watches.size())
        _watches.resize(size_t(fd) + 1);
    QSocketNotifier*& slot = _watches[size_t(fd)].notifiers[notifier->type()];
    if (slot && slot != notifier)
        qWarning("EpollEventDispatcher: several notifiers of one type for descriptor %d; the last one is used", fd);
    slot = notifier;
    _update(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const qintptr socket = notifier->socket();
    if (socket < 0 || size_t(socket) >= _watches.size())
        return;
    QSocketNotifier*& slot = _watches[size_t(socket)].notifiers[notifier->type()];
    if (slot != notifier)
        return;
    slot = nullptr;
    _update(int(socket));
}

// Tells the kernel what the descriptor's notifiers now want. A descriptor
// without notifiers leaves the epoll set at once, while it is still open: a
// number closed and reused is then always a new registration.
void EpollEventDispatcher::_update(int fd)
{
    Watch& watch = _watches[size_t(fd)];
    std::uint32_t wanted = 0;
    if (watch.notifiers[QSocketNotifier::Read])
        wanted |= EPOLLIN;
    if (watch.notifiers[QSocketNotifier::Write])
        wanted |= EPOLLOUT;
    if (watch.notifiers[QSocketNotifier::Exception])
        wanted |= EPOLLPRI;
    const bool was_watched = watch.in_kernel || watch.polled;

    if (watch.polled) {
        watch.events = wanted;
        if (!wanted) {
            watch.polled = false;
            std::erase(_polled, fd);
        }
    } else if (!wanted) {
        if (watch.in_kernel)
            ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr); // fails only if it was closed first
        watch.in_kernel = false;
        watch.events = 0;
    } else if (!watch.in_kernel || wanted != watch.events) {
        epoll_event event{};
        event.events = wanted;
        bool done = false;
        if (watch.in_kernel) {
            event.data.u64 = _key(watch.serial, fd);
            done = ::epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
        }
        if (!done) {
            // A new registration, or the descriptor was closed under its
            // notifier and the number now names another file.
            if (++_last_serial == 0)
                ++_last_serial;
            watch.serial = _last_serial;
            event.data.u64 = _key(watch.serial, fd);
            done = ::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) == 0
                   || (errno == EEXIST && ::epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event) == 0);
        }
        watch.in_kernel = done;
        watch.events = done ? wanted : 0;
        if (!done && errno == EPERM) {
            watch.polled = true;
            watch.events = wanted;
            _polled.push_back(fd);
        } else if (!done) {
            qWarning("EpollEventDispatcher: cannot watch descriptor %d: %s", fd, std::strerror(errno));
        }
    }
    _watched += int(watch.in_kernel || watch.polled) - int(was_watched);
}

int EpollEventDispatcher::_activate(int fd, std::uint32_t serial, int type)
{
    // Looked up afresh each time: an earlier activation of this pass may have
    // disabled or deleted this notifier, or closed the descriptor.
    if (size_t(fd) >= _watches.size() || _watches[size_t(fd)].serial != serial)
        return 0;
    QSocketNotifier* notifier = _watches[size_t(fd)].notifiers[type];
    if (!notifier)
        return 0;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
    return 1;
}

int EpollEventDispatcher::_dispatch(std::uint64_t key, std::uint32_t events)
{
    const int fd = int(key & 0xffffffffu);
    const auto serial = std::uint32_t(key >> 32);
    int handled = 0;
    // An error or a hang-up is news to readers and writers alike: both find
    // out from their next call, and a writer left unwoken would be reported
    // the hang-up on every pass.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        handled += _activate(fd, serial, QSocketNotifier::Read);
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
        handled += _activate(fd, serial, QSocketNotifier::Write);
    if (events & EPOLLPRI)
        handled += _activate(fd, serial, QSocketNotifier::Exception);
    return handled;
}

int EpollEventDispatcher::_activate_polled()
{
    int handled = 0;
    const std::vector<int> polled = _polled; // activations may change the list
    for (const int fd : polled) {
        if (size_t(fd) >= _watches.size() || !_watches[size_t(fd)].polled)
            continue;
        const Watch& watch = _watches[size_t(fd)];
        handled += _dispatch(_key(watch.serial, fd), (watch.events & (EPOLLIN | EPOLLOUT)));
    }
    return handled;
}

// Wake-ups ---------------------------------------------------------------------

void EpollEventDispatcher::wakeUp()
{
    // One write per batch: the flag stays set until the loop has read it.
    if (_wake_pending.exchange(true, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    while (::write(_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EpollEventDispatcher::interrupt()
{
    _interrupted.store(true, std::memory_order_release);
    wakeUp();
}

int EpollEventDispatcher::_drain_wake()
{
    std::uint64_t count = 0;
    while (::read(_wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // Cleared after the read: a wake-up that comes in between finds the flag
    // still set and writes nothing, but what it woke the loop for (a posted
    // event, an exit) is already there, and the loop looks before it waits.
    _wake_pending.store(false, std::memory_order_release);
    return 1;
}

// Timers -----------------------------------------------------------------------

void EpollEventDispatcher::registerTimer(int id, qint64 interval, Qt::TimerType type, QObject* object)
{
    if (const auto old = _timers.find(id); old != _timers.end()) {
        _forget_timer_of(old->second.object, id);
        _timers.erase(old);
    }
    Timer timer;
    timer.object = object;
    timer.type = type;
    timer.interval_ms = _interval_ms(interval, type);
    timer.deadline_ns = _now_ns() + timer.interval_ms * 1'000'000;
    timer.serial = ++_last_timer_serial;
    _schedule(id, _timers.emplace(id, timer).first->second);
    _timers_of[object].push_back(id);
}

bool EpollEventDispatcher::unregisterTimer(int id)
{
    const auto found = _timers.find(id);
    if (found == _timers.end())
        return false;
    _forget_timer_of(found->second.object, id);
    _timers.erase(found); // its heap entry is skipped when it comes up
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    const auto found = _timers_of.find(object);
    if (found == _timers_of.end())
        return false;
    for (const int id : found->second)
        _timers.erase(id);
    _timers_of.erase(found);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> timers;
    if (const auto found = _timers_of.find(object); found != _timers_of.end()) {
        for (const int id : found->second) {
            const Timer& timer = _timers.at(id);
            timers.append(TimerInfo(id, int(timer.interval_ms), timer.type));
        }
    }
    return timers;
}

int EpollEventDispatcher::remainingTime(int id)
{
    const auto found = _timers.find(id);
    if (found == _timers.end())
        return -1;
    const qint64 left_ns = std::max<qint64>(0, found->second.deadline_ns - _now_ns());
    return int(std::min<qint64>(INT_MAX, (left_ns + 999'999) / 1'000'000));
}

void EpollEventDispatcher::_forget_timer_of(QObject* object, int id)
{
    const auto found = _timers_of.find(object);
    if (found == _timers_of.end())
        return;
    std::erase(found->second, id);
    if (found->second.empty())
        _timers_of.erase(found);
}

void EpollEventDispatcher::_schedule(int id, const Timer& timer)
{
    // Entries of timers stopped or restarted since stay until they come up;
    // when they outnumber the live ones the heap is built again.
    if (_heap.size() > 2 * _timers.size() + 64) {
        _heap.clear();
        for (const auto& [other, live] : _timers) {
            if (!live.parked)
                _heap.push_back(Due{live.deadline_ns, other, live.serial});
        }
        std::make_heap(_heap.begin(), _heap.end(), std::greater<>());
        return; // the timer is one of them
    }
    _heap.push_back(Due{timer.deadline_ns, id, timer.serial});
    std::push_heap(_heap.begin(), _heap.end(), std::greater<>());
}

bool EpollEventDispatcher::_is_current(const Due& due) const
{
    const auto found = _timers.find(due.id);
    return found != _timers.end() && found->second.serial == due.serial && found->second.deadline_ns == due.deadline_ns
           && !found->second.parked;
}

int EpollEventDispatcher::_wait_ms(bool include_timers, bool include_notifiers)
{
    if (include_notifiers && !_polled.empty())
        return 0;
    if (!include_timers)
        return -1;
    while (!_heap.empty() && !_is_current(_heap.front())) {
        std::pop_heap(_heap.begin(), _heap.end(), std::greater<>());
        _heap.pop_back();
    }
    if (_heap.empty())
        return -1;
    const qint64 left_ns = _heap.front().deadline_ns - _now_ns();
    if (left_ns <= 0)
        return 0;
    // Rounded up: waking before the deadline would only mean another wait.
    return int(std::min<qint64>(INT_MAX, (left_ns + 999'999) / 1'000'000));
}

int EpollEventDispatcher::_fire_timers()
{
    const qint64 now = _now_ns();
    std::vector<Due> due;
    while (!_heap.empty() && _heap.front().deadline_ns <= now) {
        std::pop_heap(_heap.begin(), _heap.end(), std::greater<>());
        if (_is_current(_heap.back()))
            due.push_back(_heap.back());
        _heap.pop_back();
    }
    int fired = 0;
    for (const Due& entry : due) {
        // An earlier timerEvent of this pass may have stopped or restarted it.
        const auto found = _timers.find(entry.id);
        if (found == _timers.end() || found->second.serial != entry.serial)
            continue;
        Timer& timer = found->second;
        if (timer.firing) {
            timer.parked = true;
            continue;
        }
        const qint64 interval_ns = timer.interval_ms * 1'000'000;
        timer.deadline_ns += interval_ns;
        if (timer.deadline_ns < now || interval_ns == 0)
            timer.deadline_ns = now + interval_ns; // late: the missed ticks are not made up
        timer.firing = true;
        _schedule(entry.id, timer);

        QObject* object = timer.object;
        QTimerEvent event(entry.id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;

        const auto after = _timers.find(entry.id);
        if (after == _timers.end() || after->second.serial != entry.serial)
            continue;
        after->second.firing = false;
        if (after->second.parked) {
            after->second.parked = false;
            _schedule(entry.id, after->second);
        }
    }
    return fired;
}

// The loop ---------------------------------------------------------------------

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    _interrupted.store(false, std::memory_order_relaxed);
    emit awake();

    // A wake-up that came before this pass stays in the eventfd, so the wait
    // below ends at once: an exit asked from another thread just before the
    // pass began is never slept through.
    int handled = 0;
    QCoreApplication::sendPostedEvents();
    if (_interrupted.load(std::memory_order_acquire))
        return false;

    const bool include_timers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool include_notifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    int timeout = 0;
    if (flags & QEventLoop::WaitForMoreEvents) {
        timeout = _wait_ms(include_timers, include_notifiers);
        if (timeout != 0)
            emit aboutToBlock();
    }

    epoll_event events[EVENTS_PER_PASS];
    const int ready = ::epoll_wait(include_notifiers ? _epoll : _quiet_epoll, events, EVENTS_PER_PASS, timeout);
    if (ready < 0 && errno != EINTR)
        qWarning("EpollEventDispatcher: epoll_wait: %s", std::strerror(errno));
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == WAKE_KEY)
            handled += _drain_wake();
        else
            handled += _dispatch(events[i].data.u64, events[i].events);
    }
    if (include_notifiers)
        handled += _activate_polled();
    if (include_timers)
        handled += _fire_timers();
    return handled > 0;
}

// Installing -------------------------------------------------------------------

bool install_event_dispatcher()
{
    if (qEnvironmentVariable("VELMORA_EVENT_DISPATCHER") == u"qt" || QCoreApplication::instance())
        return false;
    auto* dispatcher = new EpollEventDispatcher;
    if (!dispatcher->is_valid()) {
        delete dispatcher;
        return false;
    }
    QCoreApplication::setEventDispatcher(dispatcher); // the main thread owns it from here
    return true;
}

} // namespace runtime

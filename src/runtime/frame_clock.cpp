#include "frame_clock.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace runtime {

FrameClock::FrameClock(Mode mode, QObject* parent) : QObject(parent), _mode(mode)
{
    _monotonic.start();
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(FRAME_INTERVAL_MS);
    connect(&_timer, &QTimer::timeout, this, &FrameClock::_on_real_frame);
    if (_mode == Mode::Real)
        _unix_offset_ms = QDateTime::currentMSecsSinceEpoch() - _monotonic.elapsed();
}

void FrameClock::start()
{
    _last_real_ms = _monotonic.elapsed();
    _timer.start();
    // The first frame runs as soon as the event loop does, not a frame
    // interval later: what was set up before the start (a scene change) is
    // taken up at once, and the window paints that much sooner.
    QTimer::singleShot(0, this, [this] {
        if (_timer.isActive())
            _on_real_frame();
    });
}

void FrameClock::stop()
{
    _timer.stop();
}

void FrameClock::tick(double seconds)
{
    _run_frame(std::max(0.0, seconds));
}

void FrameClock::advance(double seconds, double step)
{
    if (step <= 0.0)
        step = 1.0 / 60.0;
    // Whole milliseconds keep the sum exact over long advances.
    qint64 left_ms = std::llround(seconds * 1000.0);
    const qint64 step_ms = std::max<qint64>(1, std::llround(step * 1000.0));
    while (left_ms > 0) {
        const qint64 this_ms = std::min(left_ms, step_ms);
        _run_frame(double(this_ms) / 1000.0);
        left_ms -= this_ms;
    }
}

qint64 FrameClock::monotonic_ms() const
{
    return _mode == Mode::Real ? _monotonic.elapsed() : _manual_ms;
}

double FrameClock::unix_time() const
{
    return double(unix_time_ms()) / 1000.0;
}

qint64 FrameClock::unix_time_ms() const
{
    if (_mode == Mode::Real)
        return QDateTime::currentMSecsSinceEpoch();
    return _unix_offset_ms + _manual_ms;
}

void FrameClock::set_unix_time_ms(qint64 ms)
{
    _unix_offset_ms = ms - monotonic_ms();
}

int FrameClock::after(double seconds, QObject* owner, std::function<void()> fn)
{
    const int id = _next_timer_id++;
    _timers.push_back(
        Timer{id, std::max(0.0, seconds), _in_frame ? _frames : -1, QPointer<QObject>(owner), std::move(fn)});
    return id;
}

void FrameClock::cancel(int timer_id)
{
    // A timer not waiting any more may be due in this frame, collected to fire.
    if (std::erase_if(_timers, [timer_id](const Timer& t) { return t.id == timer_id; }) == 0 && _firing > 0)
        _cancelled_due.push_back(timer_id);
}

void FrameClock::defer(QObject* owner, std::function<void()> fn)
{
    _deferred.push_back(Deferred{QPointer<QObject>(owner), std::move(fn)});
}

void FrameClock::_on_real_frame()
{
    const qint64 now = _monotonic.elapsed();
    const double delta = double(now - _last_real_ms) / 1000.0;
    _last_real_ms = now;
    _run_frame(delta);
}

void FrameClock::_run_frame(double delta)
{
    if (_mode == Mode::Manual)
        _manual_ms += std::llround(delta * 1000.0);
    ++_frames;
    _in_frame = true;
    Q_EMIT frame(delta);
    _fire_due_timers(delta);
    _run_deferred();
    _in_frame = false;
}

void FrameClock::_fire_due_timers(double delta)
{
    // Collect first: a callback may start or cancel timers.
    std::vector<Timer> due;
    for (auto it = _timers.begin(); it != _timers.end();) {
        if (it->started_in_frame != _frames)
            it->remaining -= delta;
        if (it->remaining <= 1e-9) {
            due.push_back(std::move(*it));
            it = _timers.erase(it);
        } else {
            ++it;
        }
    }
    ++_firing;
    for (auto& timer : due) {
        if (timer.owner && std::find(_cancelled_due.begin(), _cancelled_due.end(), timer.id) == _cancelled_due.end())
            timer.fn();
    }
    if (--_firing == 0)
        _cancelled_due.clear();
}

void FrameClock::_run_deferred()
{
    // Calls deferred by deferred calls run in this same frame end.
    while (!_deferred.empty()) {
        std::vector<Deferred> batch;
        batch.swap(_deferred);
        for (auto& call : batch) {
            if (call.owner)
                call.fn();
        }
    }
}

} // namespace runtime

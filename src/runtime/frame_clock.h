#pragma once

#include "runtime_export.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace runtime {

// The one loop of the application: a frame about 60 times a second.
//
// Every service that has work connects to `frame(delta)` and does one bounded
// step. Time-based behaviour (timers, deadlines, back-offs) is counted here and
// never read from wall clocks directly, so tests build a clock in Manual mode
// and drive it with `advance()`: a ten-minute deadline runs in microseconds.
//
// Order inside one frame: `frame(delta)` is emitted, then due one-shot timers
// fire, then deferred calls run (including those queued by the first two).
class VELMORA_RUNTIME_EXPORT FrameClock : public QObject {
    Q_OBJECT
public:
    enum class Mode { Real, Manual };

    static constexpr int FRAME_INTERVAL_MS = 16;

    explicit FrameClock(Mode mode = Mode::Real, QObject* parent = nullptr);

    Mode mode() const { return _mode; }

    // Real mode: start or stop the ~60 Hz frame timer. The first frame runs
    // as soon as the event loop handles events.
    void start();
    void stop();

    // Manual mode (also allowed in Real mode, for tools): runs one frame whose
    // delta is `seconds`.
    void tick(double seconds);
    // Manual mode: runs frames of at most `step` seconds until `seconds` have
    // passed, so timers and countdowns fire in the frame they fall due.
    void advance(double seconds, double step = 1.0 / 60.0);

    // Milliseconds of a monotonic clock. In Manual mode it starts at 0 and
    // moves only with the frames.
    qint64 monotonic_ms() const;
    // Seconds and milliseconds since the Unix epoch. In Manual mode it starts
    // at `set_unix_time_ms` (0 by default) and moves with the frames.
    double unix_time() const;
    qint64 unix_time_ms() const;
    void set_unix_time_ms(qint64 ms);

    // Calls `fn` once, `seconds` of frame time from now, unless `owner` has
    // been destroyed by then. Returns an id for `cancel`.
    int after(double seconds, QObject* owner, std::function<void()> fn);
    void cancel(int timer_id);
    // Calls `fn` at the end of the current frame (or of the next one when no
    // frame is running), unless `owner` has been destroyed by then.
    void defer(QObject* owner, std::function<void()> fn);

    // Frames run so far.
    qint64 frame_count() const { return _frames; }

Q_SIGNALS:
    void frame(double delta);

private:
    struct Timer {
        int id;
        double remaining;
        qint64 started_in_frame; // a timer started during a frame counts from the next one
        QPointer<QObject> owner;
        std::function<void()> fn;
    };
    struct Deferred {
        QPointer<QObject> owner;
        std::function<void()> fn;
    };

    void _on_real_frame();
    void _run_frame(double delta);
    void _fire_due_timers(double delta);
    void _run_deferred();

    Mode _mode;
    QTimer _timer;
    QElapsedTimer _monotonic;
    qint64 _last_real_ms = 0;
    qint64 _manual_ms = 0;
    qint64 _unix_offset_ms = 0;
    qint64 _frames = 0;
    bool _in_frame = false;
    int _next_timer_id = 1;
    std::vector<Timer> _timers;
    // While due timers fire: the ids among them cancelled by an earlier callback.
    int _firing = 0;
    std::vector<int> _cancelled_due;
    std::vector<Deferred> _deferred;
};

} // namespace runtime

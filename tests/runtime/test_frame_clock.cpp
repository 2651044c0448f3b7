/*
 * Checks the order and timing of what a frame clock runs: the frame signal, then timers that are
 * due, then deferred calls. Nearly all tests use a manual clock and step it with tick() for one
 * frame or advance() for a span, so results depend on no real time; one test starts a real clock
 * and lets the event loop run it. Timers and deferred calls are tied to an owner object, and
 * several tests cover what happens when that owner or the timer goes away first.
 */
#include "runtime/frame_clock.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using runtime::FrameClock;

class TestFrameClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void manual_clock_moves_only_with_frames()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        clock.set_unix_time_ms(1'700'000'000'000);
        QSignalSpy frames(&clock, &FrameClock::frame);
        QCOMPARE(clock.monotonic_ms(), 0);
        // 600 seconds in steps of 1.0 make 600 frames, and both clocks gain 600 * 1000 = 600,000
        // ms.
        clock.advance(600.0, 1.0);
        QCOMPARE(frames.size(), 600);
        QCOMPARE(frames.last().at(0).toDouble(), 1.0);
        QCOMPARE(clock.monotonic_ms(), 600'000);
        QCOMPARE(clock.unix_time_ms(), 1'700'000'600'000);
    }

    void a_started_clock_runs_its_first_frame_at_once()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
        QSignalSpy frames(&clock, &runtime::FrameClock::frame);
        clock.start();
        QCOMPARE(frames.count(), 0); // not inside start()
        QCoreApplication::processEvents();
        QVERIFY(frames.count() >= 1); // not a frame interval later
        clock.stop();
    }

    void timer_fires_in_the_frame_it_falls_due()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        QObject owner;
        qint64 fired_at = -1;
        clock.after(2.0, &owner, [&] { fired_at = clock.monotonic_ms(); });
        // 19 steps of 0.1 leave the timer pending and the 20th reaches 2.0. As 0.1 has no exact
        // binary form, summed rounding errors must not push the timer into a later frame.
        clock.advance(1.9, 0.1);
        QCOMPARE(fired_at, -1);
        clock.advance(0.1, 0.1);
        QCOMPARE(fired_at, 2000);
    }

    void timer_started_inside_a_frame_counts_from_the_next()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        QObject owner;
        int fired = 0;
        connect(&clock, &FrameClock::frame, &owner, [&](double) {
            // Only the first frame starts a timer. The signal comes before the timers of the same
            // frame, so a timer charged with that frame's 0.5 would fire in the first tick, not
            // the second.
            if (clock.frame_count() == 1)
                clock.after(0.5, &owner, [&] { ++fired; });
        });
        clock.tick(0.5); // started here: must not be charged for this frame
        QCOMPARE(fired, 0);
        clock.tick(0.5);
        QCOMPARE(fired, 1);
    }

    void timer_and_deferred_call_die_with_their_owner()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        auto owner = std::make_unique<QObject>();
        int calls = 0;
        clock.after(0.1, owner.get(), [&] { ++calls; });
        clock.defer(owner.get(), [&] { ++calls; });
        owner.reset();
        clock.advance(1.0);
        QCOMPARE(calls, 0);
    }

    void cancelled_timer_never_fires()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        QObject owner;
        int calls = 0;
        const int id = clock.after(0.1, &owner, [&] { ++calls; });
        clock.cancel(id);
        clock.advance(1.0);
        QCOMPARE(calls, 0);

        // Cancelled by another timer falling due in the same frame.
        int victim = 0;
        // Captured by reference because the id of the victim exists only after the next line. Both
        // fall due together and the canceller was started first, so it runs first.
        clock.after(0.1, &owner, [&] { clock.cancel(victim); });
        victim = clock.after(0.1, &owner, [&] { ++calls; });
        clock.advance(1.0);
        QCOMPARE(calls, 0);
    }

    // A callback may delete its own owner and start further timers.
    void timer_callback_deletes_its_owner_and_starts_another()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        QObject survivor;
        auto* owner = new QObject;
        int calls = 0;
        // The callback goes on using its captures after deleting its owner, so the clock has to
        // keep the callable alive until it returns.
        clock.after(0.1, owner, [&] {
            delete owner;
            clock.after(0.0, &survivor, [&] { ++calls; });
        });
        // Due in the same frame with the same, by then deleted, owner. The 100 would make a wrong
        // call stand out from the single one expected.
        clock.after(0.1, owner, [&] { calls += 100; });
        clock.advance(0.1);
        QCOMPARE(calls, 0);
        clock.tick(0.016);
        QCOMPARE(calls, 1);
    }

    void deferred_calls_run_at_the_end_of_the_frame_in_order()
    {
        FrameClock clock(FrameClock::Mode::Manual);
        QObject owner;
        QStringList order;
        connect(&clock, &FrameClock::frame, &owner, [&](double) {
            order << QStringLiteral("frame");
            clock.defer(&owner, [&] {
                order << QStringLiteral("deferred");
                clock.defer(&owner, [&] { order << QStringLiteral("nested"); });
            });
        });
        clock.after(0.0, &owner, [&] { order << QStringLiteral("timer"); });
        clock.tick(0.016);
        // A call deferred from within a deferred call still runs in the same tick. The extra
        // parentheses keep the commas in the list from splitting the macro's arguments.
        QCOMPARE(order, (QStringList{QStringLiteral("frame"), QStringLiteral("timer"), QStringLiteral("deferred"),
                                     QStringLiteral("nested")}));
    }
};

QTEST_GUILESS_MAIN(TestFrameClock)
#include "test_frame_clock.moc"

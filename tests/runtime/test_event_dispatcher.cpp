// The event loop for programs holding many connections, installed as this
// test's main-thread loop: socket notifiers, timers, posted events, wake-ups
// from other threads, nested loops and loops of other threads.
#include "runtime/epoll_event_dispatcher.h"
#include "runtime/event_dispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Both ends of a local stream connection, closed with the pair.
struct SocketPair {
    // Keep a and b adjacent and in this order: socketpair() is handed the address of a and fills
    // in both.
    int a = -1;
    int b = -1;
    // Both ends are non-blocking. If the call fails they stay -1, which the close functions skip.
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, &a); }
    // A copy would close the same two numbers a second time.
    SocketPair(const SocketPair&) = delete;
    ~SocketPair()
    {
        close_a();
        close_b();
    }
    // May be called more than once. Resetting to -1 matters because the kernel hands out closed
    // numbers again: a second close in the destructor could hit some other open descriptor.
    void close_a()
    {
        if (a >= 0)
            ::close(a);
        a = -1;
    }
    void close_b()
    {
        if (b >= 0)
            ::close(b);
        b = -1;
    }
    // Sends one byte from b, so a becomes readable. A failing QVERIFY here marks the test as
    // failed but returns only from this function; the caller carries on.
    void send_to_a(const char* text = "x") const { QVERIFY(::write(b, text, 1) == 1); }
};

// A loopback TCP connection, for out-of-band data (the exception notifier).
struct TcpPair {
    int a = -1;
    int b = -1;
    // Binds to port 0 so that the kernel picks a free port, then reads the chosen one back with
    // getsockname() for the connect.
    TcpPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // One thread can play both sides: the kernel completes the connection from the listen
        // queue, so the blocking connect() returns before accept4() is called.
        b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(b, reinterpret_cast<sockaddr*>(&address), sizeof address);
        a = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        ::close(listener);
    }
    TcpPair(const TcpPair&) = delete;
    ~TcpPair()
    {
        ::close(a);
        ::close(b);
    }
};

// A few passes that neither wait nor are asked to wait.
void _spin(int passes = 3, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents)
{
    // Without WaitForMoreEvents a pass returns even when nothing is ready, so tests use this to
    // give an unwanted event the chance to show up.
    for (int i = 0; i < passes; ++i)
        QCoreApplication::processEvents(flags);
}

// Counts its timer events; the test says what each one does.
class TimerTarget : public QObject {
public:
    std::function<void(TimerTarget&, int)> on_timer;
    QList<int> fired;

protected:
    // The id is recorded before the callback runs, so within on_timer the size of fired already
    // includes the current event: it is 1 during the first.
    void timerEvent(QTimerEvent* event) override
    {
        fired.append(event->timerId());
        if (on_timer)
            on_timer(*this, event->timerId());
    }
};

// Ends the test's wait if nothing else does, so a lost wake-up fails the test
// instead of hanging it.
struct Guard {
    QTimer timer;
    bool fired = false;
    // The running timer gives a waiting pass a deadline, so the wait returns and the test can look
    // at fired. The 20 seconds lie beyond the 10-second limits of the QTRY checks.
    explicit Guard(int ms = 20000)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { fired = true; });
        timer.start(ms);
    }
};

} // namespace

// The slots share the main thread's dispatcher, which main() installs, so a notifier or timer left
// behind would disturb later tests. Locals are declared with the sockets before their notifiers:
// they are destroyed in reverse, and a notifier is unregistered while its descriptor is still
// open.
class TestEventDispatcher : public QObject {
    Q_OBJECT
private slots:
    void is_the_main_thread_loop();

    // socket notifiers
    void notifier_reports_what_it_watches_data();
    void notifier_reports_what_it_watches();
    void notifier_stays_quiet_until_its_descriptor_is_ready();
    void disabled_notifier_waits_until_enabled();
    void notifier_disabled_from_its_own_activation_is_not_called_again();
    void notifier_may_delete_itself_and_its_sibling();
    void reused_descriptor_reaches_only_its_new_notifier_data();
    void reused_descriptor_reaches_only_its_new_notifier();
    void report_for_a_descriptor_closed_in_the_same_pass_is_dropped();
    void excluded_notifiers_wait_for_a_pass_that_includes_them();
    void regular_file_is_always_ready();
    void many_descriptors_are_watched_and_forgotten();

    // timers
    void timers_fire_in_deadline_order_data();
    void timers_fire_in_deadline_order();
    void zero_timer_fires_once_per_pass();
    void timer_changed_from_a_timer_event_data();
    void timer_changed_from_a_timer_event();
    void timer_running_a_nested_loop_is_not_reentered();
    void timer_intervals_and_remaining_time_data();
    void timer_intervals_and_remaining_time();
    void excluded_timers_wait_for_a_pass_that_includes_them();

    // wake-ups
    void wait_ends_when_another_thread_asks_data();
    void wait_ends_when_another_thread_asks();
    void event_loop_of_another_thread();
};

void TestEventDispatcher::is_the_main_thread_loop()
{
    // The cast yields null for any other dispatcher, so this fails if Qt fell back to its own
    // loop.
    QVERIFY(qobject_cast<runtime::EpollEventDispatcher*>(QAbstractEventDispatcher::instance()));
}

// Socket notifiers -----------------------------------------------------------

void TestEventDispatcher::notifier_reports_what_it_watches_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("cause");
    QTest::newRow("read: data") << int(QSocketNotifier::Read) << "data";
    // Closing the other end makes a stream socket readable, with end of file as the thing to read.
    QTest::newRow("read: peer hung up") << int(QSocketNotifier::Read) << "hang-up";
    // A fresh socket has an empty send buffer, so it is writable with no cause at all.
    QTest::newRow("write: room to write") << int(QSocketNotifier::Write) << "nothing";
    QTest::newRow("exception: out-of-band data") << int(QSocketNotifier::Exception) << "urgent";
}

void TestEventDispatcher::notifier_reports_what_it_watches()
{
    QFETCH(int, type);
    QFETCH(QString, cause);
    SocketPair local;
    TcpPair tcp;
    const bool urgent = cause == u"urgent";
    // Both connections exist in every row, but only the urgent row watches the TCP one.
    QSocketNotifier notifier(urgent ? tcp.a : local.a, QSocketNotifier::Type(type));
    int activations = 0;
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        ++activations;
        notifier.setEnabled(false); // the condition stays: once is enough
    });
    if (cause == u"data")
        local.send_to_a();
    else if (cause == u"hang-up")
        local.close_b();
    else if (urgent)
        QCOMPARE(::send(tcp.b, "!", 1, MSG_OOB), ssize_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 10000);
}

void TestEventDispatcher::notifier_stays_quiet_until_its_descriptor_is_ready()
{
    SocketPair pair;
    QSocketNotifier read(pair.a, QSocketNotifier::Read);
    TcpPair tcp;
    QSocketNotifier exception(tcp.a, QSocketNotifier::Exception);
    QSignalSpy reads(&read, &QSocketNotifier::activated);
    QSignalSpy exceptions(&exception, &QSocketNotifier::activated);
    _spin();
    QCOMPARE(reads.count(), 0);
    QCOMPARE(exceptions.count(), 0);
    // Ordinary data is not out-of-band.
    QCOMPARE(::send(tcp.b, "x", 1, 0), ssize_t(1));
    pair.send_to_a();
    // The byte is never read, so the notifier may be called in several passes; only "at least
    // once" can be expected.
    QTRY_COMPARE_WITH_TIMEOUT(reads.count() > 0, true, 10000);
    // The extra passes give the exception notifier time to react wrongly to the ordinary TCP byte.
    _spin();
    QCOMPARE(exceptions.count(), 0);
}

void TestEventDispatcher::disabled_notifier_waits_until_enabled()
{
    SocketPair pair;
    QSocketNotifier notifier(pair.a, QSocketNotifier::Read);
    notifier.setEnabled(false);
    QSignalSpy activations(&notifier, &QSocketNotifier::activated);
    pair.send_to_a();
    _spin();
    QCOMPARE(activations.count(), 0);
    // The byte arrived while the notifier was off. Enabling it must report readiness that already
    // exists, not just a later change.
    notifier.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(activations.count() > 0, true, 10000);
}

void TestEventDispatcher::notifier_disabled_from_its_own_activation_is_not_called_again()
{
    SocketPair pair;
    QSocketNotifier notifier(pair.a, QSocketNotifier::Read);
    int activations = 0;
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        ++activations;
        notifier.setEnabled(false);
    });
    pair.send_to_a(); // never read: the descriptor stays ready
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 10000);
    _spin(5);
    QCOMPARE(activations, 1);
    // Nothing new has been sent: the same unread byte has to cause the second activation.
    notifier.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(activations, 2, 10000);
}

void TestEventDispatcher::notifier_may_delete_itself_and_its_sibling()
{
    // Readable and writable at once: both are reported in one pass, and the
    // first one called deletes both and closes the descriptor.
    auto* dispatcher = qobject_cast<runtime::EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    // Other descriptors may already be watched, so the counts are compared with this starting
    // value rather than with zero.
    const int before = dispatcher->watched_descriptors();
    SocketPair pair;
    pair.send_to_a();
    auto* read = new QSocketNotifier(pair.a, QSocketNotifier::Read);
    auto* write = new QSocketNotifier(pair.a, QSocketNotifier::Write);
    int activations = 0;
    // Connected to both notifiers, as the test does not assume which is called first. It deletes
    // the sender during its own signal, so the loop must not touch either notifier afterwards; a
    // second report would raise activations to 2.
    const auto end_both = [&] {
        ++activations;
        delete read;
        delete write;
        read = write = nullptr;
        pair.close_a();
    };
    connect(read, &QSocketNotifier::activated, this, end_both);
    connect(write, &QSocketNotifier::activated, this, end_both);
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 10000);
    _spin();
    QCOMPARE(activations, 1);
    // Two notifiers shared one descriptor, and it must be forgotten once both are gone.
    QCOMPARE(dispatcher->watched_descriptors(), before);
}

void TestEventDispatcher::reused_descriptor_reaches_only_its_new_notifier_data()
{
    QTest::addColumn<bool>("closed_under_notifier");
    QTest::newRow("notifier deleted, then descriptor closed") << false;
    QTest::newRow("descriptor closed under its notifier") << true;
}

void TestEventDispatcher::reused_descriptor_reaches_only_its_new_notifier()
{
    QFETCH(bool, closed_under_notifier);
    auto first = std::make_unique<SocketPair>();
    // Remembered because close_a() resets the member to -1.
    const int number = first->a;
    auto old_notifier = std::make_unique<QSocketNotifier>(first->a, QSocketNotifier::Read);
    QSignalSpy old_activations(old_notifier.get(), &QSocketNotifier::activated);
    // In the first case the kernel drops the closed descriptor from the epoll set by itself, and
    // the notifier then unregisters a number that is no longer open. The dispatcher must cope with
    // that and keep no stale entry for the number.
    if (closed_under_notifier) {
        first->close_a();
        old_notifier.reset();
    } else {
        old_notifier.reset();
        first->close_a();
    }
    SocketPair second; // the lowest free numbers: the one just closed
    QCOMPARE(second.a, number);
    // If an old entry for this number survived, the new descriptor might never be added to the
    // epoll set and the wait below would time out.
    QSocketNotifier notifier(second.a, QSocketNotifier::Read);
    QSignalSpy activations(&notifier, &QSocketNotifier::activated);
    second.send_to_a();
    QTRY_COMPARE_WITH_TIMEOUT(activations.count() > 0, true, 10000);
    QCOMPARE(old_activations.count(), 0);
}

void TestEventDispatcher::report_for_a_descriptor_closed_in_the_same_pass_is_dropped()
{
    // Two descriptors ready in one pass; the first one called closes the
    // other and opens a new one under its number, which is not ready. The
    // report already fetched for the old one must not reach the new notifier.
    auto one = std::make_unique<SocketPair>();
    auto two = std::make_unique<SocketPair>();
    auto one_notifier = std::make_unique<QSocketNotifier>(one->a, QSocketNotifier::Read);
    auto two_notifier = std::make_unique<QSocketNotifier>(two->a, QSocketNotifier::Read);
    std::unique_ptr<SocketPair> reused;
    std::unique_ptr<QSocketNotifier> reused_notifier;
    int reused_activations = 0;
    int first_activations = 0;
    // Written for either order, since epoll does not promise which of the two is reported first:
    // whichever is called replaces the other one.
    const auto replace_other = [&](std::unique_ptr<SocketPair>& other, std::unique_ptr<QSocketNotifier>& notifier,
                                   QSocketNotifier& mine) {
        ++first_activations;
        // Its byte stays unread, so without this it would be called again in the later passes and
        // count twice.
        mine.setEnabled(false);
        // Read before close_a() sets it to -1.
        const int number = other->a;
        notifier.reset();
        other->close_a();
        reused = std::make_unique<SocketPair>();
        QCOMPARE(reused->a, number);
        reused_notifier = std::make_unique<QSocketNotifier>(reused->a, QSocketNotifier::Read);
        // The reused pair never receives a byte, so any activation counted here comes from the old
        // descriptor's report.
        connect(reused_notifier.get(), &QSocketNotifier::activated, this, [&] { ++reused_activations; });
    };
    connect(one_notifier.get(), &QSocketNotifier::activated, this,
            [&] { replace_other(two, two_notifier, *one_notifier); });
    connect(two_notifier.get(), &QSocketNotifier::activated, this,
            [&] { replace_other(one, one_notifier, *two_notifier); });
    one->send_to_a();
    two->send_to_a();
    // Both bytes are already there, so this single pass fetches both reports before the first
    // handler runs.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCOMPARE(first_activations, 1);
    _spin();
    QCOMPARE(reused_activations, 0);
    // Still 1: the caller has disabled itself and the other original notifier no longer exists.
    QCOMPARE(first_activations, 1);
}

void TestEventDispatcher::excluded_notifiers_wait_for_a_pass_that_includes_them()
{
    SocketPair pair;
    QSocketNotifier notifier(pair.a, QSocketNotifier::Read);
    QSignalSpy activations(&notifier, &QSocketNotifier::activated);
    pair.send_to_a();
    // A pass that leaves notifiers out still waits for and delivers the rest.
    bool delivered = false;
    // A queued call is a posted event, so this and the timer below cover the two other sources
    // that the pass must still serve.
    QMetaObject::invokeMethod(
        this, [&] { delivered = true; }, Qt::QueuedConnection);
    TimerTarget target;
    target.startTimer(1, Qt::PreciseTimer);
    Guard guard;
    // The socket stays readable throughout, yet must neither be reported nor keep the loop from
    // getting to the timer. The guard is a timer too, so it can end the wait.
    while (!(delivered && !target.fired.isEmpty()) && !guard.fired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeSocketNotifiers);
    QVERIFY(!guard.fired);
    QCOMPARE(activations.count(), 0);
    // The byte sent at the start is still unread, so a pass with the default flags must now report
    // it.
    _spin();
    QVERIFY(activations.count() > 0);
}

void TestEventDispatcher::regular_file_is_always_ready()
{
    // epoll refuses regular files; poll() calls them always ready, and so does this loop.
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("data");
    file.flush();
    QSocketNotifier notifier(file.handle(), QSocketNotifier::Read);
    QSignalSpy activations(&notifier, &QSocketNotifier::activated);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // does not wait: it is ready
    QVERIFY(activations.count() > 0);
    // The file never stops being ready, so only disabling can end the activations; from here the
    // count must not move.
    notifier.setEnabled(false);
    const int seen = int(activations.count());
    _spin();
    QCOMPARE(activations.count(), seen);
}

void TestEventDispatcher::many_descriptors_are_watched_and_forgotten()
{
    auto* dispatcher = qobject_cast<runtime::EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    const int before = dispatcher->watched_descriptors();
    // Each pair opens two descriptors, so 600 are open at once; under a lower process limit the
    // check after creation fails.
    constexpr int COUNT = 300;
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    std::vector<int> activations(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        QVERIFY(pairs.back()->a >= 0);
        notifiers.push_back(std::make_unique<QSocketNotifier>(pairs.back()->a, QSocketNotifier::Read));
        // The index is captured by value, so each notifier counts in its own slot even though the
        // loop variable moves on.
        connect(notifiers.back().get(), &QSocketNotifier::activated, this, [&activations, i] { ++activations[i]; });
    }
    // Only one end of each pair is watched, so 300 pairs add 300.
    QCOMPARE(dispatcher->watched_descriptors(), before + COUNT);
    // Only the ready ones are called, each with its own notifier.
    for (const int i : {7, 150, 299})
        pairs[size_t(i)]->send_to_a();
    QTRY_COMPARE_WITH_TIMEOUT(activations[7] && activations[150] && activations[299], true, 10000);
    for (int i = 0; i < COUNT; ++i)
        QCOMPARE(activations[size_t(i)] > 0, i == 7 || i == 150 || i == 299);
    // The sockets are still open here, so the count can fall only because the notifiers were
    // unregistered, not because descriptors were closed.
    notifiers.clear();
    QCOMPARE(dispatcher->watched_descriptors(), before);
}

// Timers -----------------------------------------------------------------------

void TestEventDispatcher::timers_fire_in_deadline_order_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("precise") << int(Qt::PreciseTimer);
    QTest::newRow("coarse") << int(Qt::CoarseTimer);
}

void TestEventDispatcher::timers_fire_in_deadline_order()
{
    QFETCH(int, type);
    QList<int> order;
    std::vector<std::unique_ptr<QTimer>> timers;
    // Started out of order on purpose: they must fire as 0, 20, 40, 60, by deadline and not by
    // start. The 20 ms steps are wider than the 5% leeway Qt gives coarse timers.
    for (const int ms : {60, 20, 40, 0}) {
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::TimerType(type));
        timer->setSingleShot(true);
        timer->setInterval(ms);
        connect(timer.get(), &QTimer::timeout, this, [&order, ms] { order.append(ms); });
        timer->start();
        // The vector owns the timers; one destroyed at the end of its loop turn would never fire.
        timers.push_back(std::move(timer));
    }
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 10000);
    QCOMPARE(order, (QList<int>{0, 20, 40, 60}));
    _spin();
    QCOMPARE(order.size(), 4); // single shots stay stopped
}

void TestEventDispatcher::zero_timer_fires_once_per_pass()
{
    TimerTarget target;
    target.startTimer(0);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // a due timer keeps it from waiting
    QCOMPARE(target.fired.size(), 1);
    _spin(4);
    // One firing from the waiting pass plus four more. A zero timer is due again at once, but must
    // not repeat within a pass or the pass would never end.
    QCOMPARE(target.fired.size(), 5);
}

void TestEventDispatcher::timer_changed_from_a_timer_event_data()
{
    QTest::addColumn<QString>("change");
    // Both counts are running totals over the two timers. For "stop self" both fire in the first
    // pass (2), then only the other one in the next two (2 + 1 + 1 = 4).
    QTest::addColumn<int>("after_one_pass");
    QTest::addColumn<int>("after_three_passes");
    // Two zero timers, both due in every pass; the first one called...
    QTest::newRow("stops itself") << "stop self" << 2 << 4;
    // 2 + 2 + 2 = 6. Were the restarted timer served in the same pass, the first total would be 3.
    QTest::newRow("restarts itself: not again in the same pass") << "restart self" << 2 << 6;
    // 1 + 1 + 1 = 3. Both were due when the pass began, so the loop must check that a timer still
    // exists just before sending its event.
    QTest::newRow("stops the other before it fires") << "stop other" << 1 << 3;
    // 1 + 2 + 2 = 5: the old registration is gone and the new one starts with the second pass.
    QTest::newRow("restarts the other: it waits for the next pass") << "restart other" << 1 << 5;
}

void TestEventDispatcher::timer_changed_from_a_timer_event()
{
    QFETCH(QString, change);
    QFETCH(int, after_one_pass);
    QFETCH(int, after_three_passes);
    TimerTarget target;
    QList<int> ids{target.startTimer(0), target.startTimer(0)};
    bool changed = false;
    // Only the very first event makes a change; later ones are merely counted by the target.
    target.on_timer = [&](TimerTarget& self, int id) {
        if (changed)
            return;
        changed = true;
        const qsizetype mine = ids.indexOf(id);
        // There are two entries, so 1 - mine turns index 0 into 1 and back.
        const qsizetype other = 1 - mine;
        const qsizetype which = change.endsWith(u"self") ? mine : other;
        self.killTimer(ids[which]);
        ids[which] = change.startsWith(u"restart") ? self.startTimer(0) : -1;
    };
    QCoreApplication::processEvents();
    QCOMPARE(int(target.fired.size()), after_one_pass);
    _spin(2);
    QCOMPARE(int(target.fired.size()), after_three_passes);
}

void TestEventDispatcher::timer_running_a_nested_loop_is_not_reentered()
{
    TimerTarget outer;
    TimerTarget inner;
    int depth = 0;
    int deepest = 0;
    QEventLoop loop;
    // The first event enters the nested loop with depth at 1. If the zero timer were served again
    // in there, depth would reach 2 and deepest would show it.
    outer.on_timer = [&](TimerTarget&, int) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (outer.fired.size() == 1)
            loop.exec(); // the other timer runs; this one is due again but waits
        --depth;
    };
    // The third event ends the nested loop, which proves that other timers keep running while the
    // outer one is held back.
    inner.on_timer = [&](TimerTarget&, int) {
        if (inner.fired.size() == 3)
            loop.quit();
    };
    outer.startTimer(0);
    inner.startTimer(1, Qt::PreciseTimer);
    Guard guard;
    // A second outer event shows that the timer is released again once its handler has returned.
    QTRY_COMPARE_WITH_TIMEOUT(outer.fired.size() >= 2, true, 10000);
    QCOMPARE(deepest, 1);
    QVERIFY(inner.fired.size() >= 3);
    QVERIFY(!guard.fired);
}

void TestEventDispatcher::timer_intervals_and_remaining_time_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("interval");
    // What the dispatcher reports after rounding. Very coarse timers go to the nearest second:
    // 1400 gives 1000 and 2600 gives 3000, while 300 would become 0 and is raised to 1000.
    QTest::addColumn<int>("kept");
    QTest::newRow("precise") << int(Qt::PreciseTimer) << 250 << 250;
    QTest::newRow("coarse") << int(Qt::CoarseTimer) << 250 << 250;
    QTest::newRow("very coarse: rounded down to whole seconds") << int(Qt::VeryCoarseTimer) << 1400 << 1000;
    QTest::newRow("very coarse: rounded up") << int(Qt::VeryCoarseTimer) << 2600 << 3000;
    QTest::newRow("very coarse: at least a second") << int(Qt::VeryCoarseTimer) << 300 << 1000;
    QTest::newRow("zero") << int(Qt::CoarseTimer) << 0 << 0;
}

void TestEventDispatcher::timer_intervals_and_remaining_time()
{
    QFETCH(int, type);
    QFETCH(int, interval);
    QFETCH(int, kept);
    auto* dispatcher = QAbstractEventDispatcher::instance();
    QObject owner;
    QObject other;
    const int id = owner.startTimer(interval, Qt::TimerType(type));
    // A timer of another object: it must not be listed for owner and must survive when owner's
    // timer is killed.
    const int other_id = other.startTimer(5000);
    const QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(&owner);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers[0].timerId, id);
    QCOMPARE(timers[0].interval, kept);
    QCOMPARE(int(timers[0].timerType), type);
    // Bounded by the rounded interval and not the requested one: a very coarse 300 ms timer may
    // have up to 1000 ms left.
    const int left = dispatcher->remainingTime(id);
    QVERIFY2(left >= 0 && left <= kept, qPrintable(QString::number(left)));
    owner.killTimer(id);
    // -1 marks an id that is no longer registered, as distinct from 0 for a timer that is due.
    QCOMPARE(dispatcher->remainingTime(id), -1);
    QVERIFY(dispatcher->registeredTimers(&owner).isEmpty());
    QCOMPARE(dispatcher->registeredTimers(&other).size(), 1);
    QVERIFY(dispatcher->remainingTime(other_id) > 0);
}

void TestEventDispatcher::excluded_timers_wait_for_a_pass_that_includes_them()
{
    TimerTarget target;
    target.startTimer(0);
    _spin(3, QEventLoop::X11ExcludeTimers);
    QVERIFY(target.fired.isEmpty());
    _spin(1);
    // Exactly one: the three passes that left timers out are not made up for.
    QCOMPARE(target.fired.size(), 1);
}

// Wake-ups ---------------------------------------------------------------------

void TestEventDispatcher::wait_ends_when_another_thread_asks_data()
{
    QTest::addColumn<QString>("ask");
    QTest::newRow("posts an event") << "post";
    QTest::newRow("wakes the loop") << "wake";
    QTest::newRow("interrupts the loop") << "interrupt";
    QTest::newRow("ends an event loop") << "exit";
}

void TestEventDispatcher::wait_ends_when_another_thread_asks()
{
    // The other thread asks at once: before or during the wait, the wait ends.
    QFETCH(QString, ask);
    auto* dispatcher = QAbstractEventDispatcher::instance();
    Guard guard;
    QEventLoop loop;
    bool delivered = false;
    QObject receiver;
    // Runs on the other thread. The queued call is executed by the receiver's thread, the main
    // one, so delivered is touched by that thread only.
    const auto ask_now = [&] {
        if (ask == u"post")
            QMetaObject::invokeMethod(
                &receiver, [&] { delivered = true; }, Qt::QueuedConnection);
        else if (ask == u"wake")
            dispatcher->wakeUp();
        else if (ask == u"interrupt")
            dispatcher->interrupt();
        else
            loop.exit(7);
    };
    std::thread other;
    if (ask == u"exit") {
        // An exit asked before exec() would be forgotten by it: ask once it runs.
        connect(&guard.timer, &QTimer::timeout, &loop, [&] { loop.exit(-1); });
        // The zero timer can fire only from within exec(), so the other thread starts when the
        // loop is already running.
        QTimer::singleShot(0, &loop, [&] { other = std::thread(ask_now); });
        // 7 is the other thread's exit code; the guard would end the loop with -1.
        QCOMPARE(loop.exec(), 7);
    } else {
        other = std::thread(ask_now);
        if (ask == u"post") {
            // The wake-up ends the wait; the event is sent at the start of
            // the next pass, which must not wait for it.
            while (!delivered && !guard.fired) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                QCoreApplication::processEvents();
            }
        } else {
            // A request made before the wait starts must be remembered. If it were lost, only the
            // guard's timer would end this call, and the check of fired would fail.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    // The thread uses locals of this function by reference, so it must end before they go; a
    // std::thread destroyed while joinable also terminates the program.
    other.join();
    QVERIFY(!guard.fired);
    // Only the "post" row sends an event to the receiver, so it must be false in the other rows.
    QCOMPARE(delivered, ask == u"post");
}

void TestEventDispatcher::event_loop_of_another_thread()
{
    QThread thread;
    // Has to happen before start(), as a running thread already has a dispatcher. The thread takes
    // ownership, so it is not deleted here.
    thread.setEventDispatcher(new runtime::EpollEventDispatcher);
    QObject worker; // deleted here once its thread has ended
    worker.moveToThread(&thread);
    thread.start();
    // Calls into the thread run there, on its loop; its timers fire there too.
    QThread* ran_on = nullptr;
    bool answered = false;
    QMetaObject::invokeMethod(&worker, [&] {
        // Written on the worker's thread and read here only after answered is set, which the
        // queued call back to this thread does last.
        ran_on = QThread::currentThread();
        // With worker as its context the timer belongs to the worker's thread, so it fires only if
        // that thread's dispatcher serves timers.
        QTimer::singleShot(5, &worker, [&] {
            QMetaObject::invokeMethod(
                this, [&] { answered = true; }, Qt::QueuedConnection);
        });
    });
    QTRY_COMPARE_WITH_TIMEOUT(answered, true, 10000);
    QCOMPARE(ran_on, &thread);
    QVERIFY(qobject_cast<runtime::EpollEventDispatcher*>(QAbstractEventDispatcher::instance(&thread)));
    // The thread must have ended before the QThread object is destroyed, so the test waits for it
    // after asking its loop to stop.
    thread.quit();
    QVERIFY(thread.wait(10000));
}

// A main() of its own instead of QTEST_MAIN, because the dispatcher has to be in place before
// QCoreApplication is constructed; otherwise Qt creates its default one.
int main(int argc, char** argv)
{
    // Cleared before installing, so that a value inherited from the environment has no say in this
    // test.
    qunsetenv("VELMORA_EVENT_DISPATCHER");
    // Stops here on failure rather than running the tests against another event loop.
    if (!runtime::install_event_dispatcher()) {
        std::fputs("the event dispatcher could not be installed\n", stderr);
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestEventDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_event_dispatcher.moc"

// The action bar's decisions without widgets: the state for every
// combination that matters, the status lines, the text forms of sizes and
// durations, and the downloaded file's name.
#include "window/action_rules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using window::ActionInputs;
using window::LineInputs;

// Qt Test keeps table cells as QVariant, so both structs must be registered as metatypes, at
// global scope and before the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(ActionInputs)
Q_DECLARE_METATYPE(LineInputs)

namespace {

// Signed in, a document loaded, the chosen channel offered for this device.
ActionInputs ready()
{
    // Fields not set here keep the struct's defaults, so each group of rows starts from the same
    // point and sets only what it is about.
    ActionInputs in;
    in.chosen = QStringLiteral("stable");
    in.signed_in = true;
    in.info_loaded = true;
    in.available = true;
    in.latest = QStringLiteral("1.2.3-5");
    return in;
}

} // namespace

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once per row.
// looks() and releases() have no table and run once.
class TestActionRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One `in` serves the whole table: streaming it stores a copy, so later changes leave earlier
    // rows alone. A field set for one row stays set for the following ones until `in = ready()`,
    // so moving or inserting a row can change the inputs of those after it.
    void state_data()
    {
        QTest::addColumn<ActionInputs>("in");
        QTest::addColumn<QString>("state");

        ActionInputs in = ready();
        QTest::newRow("nothing installed") << in << "download";
        in.installed = QStringLiteral("1.2.3-5");
        QTest::newRow("installed the latest") << in << "play";
        in.installed = QStringLiteral("1.2.3-4");
        QTest::newRow("an older build") << in << "update";
        // Being ahead of the offer also counts as an update: 1.3.0 against 1.2.9 gives the same
        // state as 1.2.3-4 against 1.2.3-5.
        in.installed = QStringLiteral("1.3.0");
        in.latest = QStringLiteral("1.2.9");
        QTest::newRow("a newer build than offered") << in << "update";

        in = ready();
        in.info_loaded = false;
        QTest::newRow("no document, nothing installed") << in << "offline";
        // Without a document there is nothing to compare the build with, so having one is enough
        // to play. Only an empty `installed` leads to "offline".
        in.installed = QStringLiteral("1.0.0");
        QTest::newRow("no document, a build") << in << "play";

        in = ready();
        in.available = false;
        QTest::newRow("not for this device") << in << "unavailable";
        in.installed = QStringLiteral("1.0.0");
        QTest::newRow("not offered any more, a build") << in << "play";

        in = ready();
        in.signed_in = false;
        // This is the latest build, which gave "play" above, so the missing sign-in alone decides
        // the state.
        in.installed = QStringLiteral("1.2.3-5");
        QTest::newRow("signed out with a build") << in << "sign_in";
        in.signing_in = true;
        QTest::newRow("signing in") << in << "signing_in";

        in = ready();
        // The pending channel equals the chosen one, which makes this the bar's own download. Its
        // phase then picks between "pause" and "resume".
        in.pending_channel = QStringLiteral("stable");
        in.downloader_busy = true;
        for (const char* phase : {"connecting", "downloading"}) {
            in.phase = QString::fromLatin1(phase);
            QTest::addRow("own download %s", phase) << in << "pause";
        }
        in.downloader_busy = false;
        for (const char* phase : {"paused", "failed"}) {
            in.phase = QString::fromLatin1(phase);
            QTest::addRow("own download %s", phase) << in << "resume";
        }

        in = ready();
        in.chosen = QStringLiteral("early");
        in.pending_channel = QStringLiteral("stable");
        in.downloader_busy = true;
        in.phase = QStringLiteral("downloading");
        QTest::newRow("the other channel downloads") << in << "other_download";
        // Verifying shows through even when it belongs to the other channel, while that channel's
        // downloading phase is reported as "other_download".
        in.phase = QStringLiteral("verifying");
        QTest::newRow("the other channel verifies") << in << "verifying";
        // A paused download on the other channel no longer blocks this one: the chosen channel
        // offers its own download again.
        in.phase = QStringLiteral("paused");
        in.downloader_busy = false;
        QTest::newRow("the other channel's download paused") << in << "download";

        in = ready();
        // Both flags are set to pin the order: a running game wins over an install. The next row
        // clears the game and the sign-in, showing that an install in turn wins over "sign_in".
        in.installing = true;
        in.game_running = true;
        QTest::newRow("a game runs whatever else") << in << "running";
        in.game_running = false;
        in.signed_in = false;
        QTest::newRow("installing even when signed out") << in << "installing";
    }
    void state()
    {
        QFETCH(ActionInputs, in);
        QFETCH(QString, state);
        QCOMPARE(window::action_state(in), state);
    }

    void looks()
    {
        QCOMPARE(window::state_look(QStringLiteral("installing")).caption, QStringLiteral("Installing…"));
        QVERIFY(!window::state_look(QStringLiteral("other_download")).enabled);
        QVERIFY(window::state_look(QStringLiteral("resume")).progress_shown);
        // An unknown state name falls back to the look captioned "Play" instead of failing.
        QCOMPARE(window::state_look(QStringLiteral("nonsense")).caption, QStringLiteral("Play"));
    }

    // The rows reuse one `in` as in state_data(). A progress of -1.0 is a marker meaning that the
    // line must carry no progress value; lines() checks for it separately.
    void lines_data()
    {
        QTest::addColumn<LineInputs>("in");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("progress");

        LineInputs in;
        in.name = QStringLiteral("Stable");
        in.shown = QStringLiteral("1.2.3");
        in.state = QStringLiteral("pause");
        // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit
        // int holds. 512 MB of 2 GB is 0.25, and the 1536 MB left at 10 MB/s take 153.6 s, shown
        // as 2 min.
        in.done = qint64(512) << 20;
        in.total = qint64(2) << 30;
        in.speed = 10.0 * (1 << 20);
        QTest::newRow("downloading") << in
                                     << "Downloading Stable v1.2.3 · 25%\n512.0 MB / 2.00 GB · 10.0 MB/s · 2 min left"
                                     << 0.25;
        // The speed of the previous row is still set, so this row proves that the paused state
        // leaves it out.
        in.state = QStringLiteral("resume");
        QTest::newRow("paused, never a speed") << in << "Paused: Stable v1.2.3 · 25%\n512.0 MB / 2.00 GB" << 0.25;
        in.interrupted = true;
        QTest::newRow("interrupted")
            << in << "Paused: Stable v1.2.3 · 25%\n512.0 MB / 2.00 GB · Download interrupted: press Resume." << 0.25;
        // `interrupted` is still true, yet the failure sentence replaces the short hint. It takes
        // the second line for itself, and the sizes move up to the first.
        in.failure = QStringLiteral("The connection closed. The download is paused: press Resume to continue.");
        QTest::newRow("interrupted after the retries: the downloader's sentence")
            << in
            << "Paused: Stable v1.2.3 · 25% · 512.0 MB / 2.00 GB\nThe connection closed. The download is paused: "
               "press Resume to continue."
            << 0.25;
        // 40 of 78 KB is 0.5128, written as 51%, while the progress value keeps the full fraction.
        in.done = 40 * 1024;
        in.total = 78 * 1024;
        in.failure = QStringLiteral("Not enough space in /games: 38 KB more are needed.");
        QTest::newRow("a full disk: the cause and what is on disk")
            << in << "Paused: Stable v1.2.3 · 51% · 40 KB / 78 KB\nNot enough space in /games: 38 KB more are needed."
            << 40.0 / 78.0;
        in = LineInputs{};
        in.name = QStringLiteral("Stable");
        in.shown = QStringLiteral("1.2.3");
        in.state = QStringLiteral("pause");
        in.done = qint64(512) << 20;
        in.total = qint64(2) << 30;
        in.speed = 3.6 * (1 << 20); // the last speed measured before the connection went
        // The state is still "pause"; a set attempt number is what puts the reconnecting text in
        // place of the speed and the time left.
        in.reconnect_attempt = 2;
        in.attempts = 6;
        QTest::newRow("reconnecting: no speed, no time left")
            << in << "Downloading Stable v1.2.3 · 25%\n512.0 MB / 2.00 GB · Reconnecting… attempt 2 of 6" << 0.25;

        in = LineInputs{};
        in.name = QStringLiteral("Stable");
        in.shown = QStringLiteral("1.0");
        in.state = QStringLiteral("pause");
        // The total is still zero here, so the fraction must come out as 0 and not as a division
        // by zero.
        in.done = 300;
        QTest::newRow("no total yet") << in << "Downloading Stable v1.0 · 0%\n300 B / 0 B" << 0.0;
        // 300 of 100 bytes is capped at 100% and 1.0, but the text still shows the real byte
        // counts.
        in.total = 100;
        QTest::newRow("more than the total") << in << "Downloading Stable v1.0 · 100%\n300 B / 100 B" << 1.0;
        in.done = 10;
        // At half a byte per second the 90 bytes left would take 180 s, yet so low a speed yields
        // neither a rate nor an estimate.
        in.speed = 0.5;
        QTest::newRow("no speed, no estimate") << in << "Downloading Stable v1.0 · 10%\n10 B / 100 B" << 0.1;
        // If the text were built with chained arg() calls, a version holding %1 or %2 would have
        // those marks filled by later arguments.
        in.shown = QStringLiteral("1.0%1%2");
        QTest::newRow("a version holding placeholders shows as it is")
            << in << "Downloading Stable v1.0%1%2 · 10%\n10 B / 100 B" << 0.1;

        in = LineInputs{};
        in.name = QStringLiteral("Early Access");
        in.shown = QStringLiteral("0.10.0(131)");
        in.state = QStringLiteral("installing");
        in.entries_done = 3;
        // With no entry total the bar is full and the text gives no count, even though
        // `entries_done` is 3.
        in.entries = 0;
        QTest::newRow("installing, no entries") << in << "Installing Early Access v0.10.0(131)…" << 1.0;
        in.state = QStringLiteral("verifying");
        QTest::newRow("verifying") << in << "Checking the download…" << 1.0;

        in = LineInputs{};
        in.name = QStringLiteral("Early Access");
        in.device = QStringLiteral("Steam Deck");
        in.state = QStringLiteral("unavailable");
        QTest::newRow("coming soon") << in << "No Early Access build for Steam Deck yet." << -1.0;
        in.state = QStringLiteral("other_download");
        QTest::newRow("other download, unknown channel")
            << in << "Wait for the other download to finish first." << -1.0;
        in.pending_name = QStringLiteral("Stable");
        QTest::newRow("other download") << in << "Wait for the Stable download to finish first." << -1.0;
        in.state = QStringLiteral("update");
        in.installed = QStringLiteral("1.2.3(4)");
        in.latest = QStringLiteral("1.2.3(5)");
        QTest::newRow("update") << in << "Update available: v1.2.3(4) → v1.2.3(5). Update to play." << -1.0;
        in.state = QStringLiteral("download");
        // 1536 bytes are 1.5 KB, shown as 1 KB because kilobytes are cut to whole numbers. A size
        // of zero, in the next row, drops the part altogether instead of printing "0 B".
        in.size = 1536;
        QTest::newRow("download with size") << in << "Early Access v1.2.3(5) · 1 KB · ready to download" << -1.0;
        in.size = 0;
        QTest::newRow("download without size") << in << "Early Access v1.2.3(5) · ready to download" << -1.0;
        in.state = QStringLiteral("play");
        QTest::newRow("play") << in << "Early Access v1.2.3(4) is ready to play." << -1.0;
        // With no installed version to name, the line is empty text, not a sentence with a gap in
        // it.
        in.installed.clear();
        QTest::newRow("play, nothing installed") << in << "" << -1.0;
        in.state = QStringLiteral("running");
        QTest::newRow("running") << in << "Quintar Velmora Early Access is running." << -1.0;
    }
    void lines()
    {
        QFETCH(LineInputs, in);
        QFETCH(QString, text);
        QFETCH(double, progress);
        const window::BarLine line = window::status_line(in);
        QCOMPARE(line.text, text);
        if (progress < 0)
            QVERIFY(!line.progress);
        else
            QCOMPARE(line.progress.value_or(-1.0), progress);
    }

    // The values sit on both sides of each unit's limit. The unit is chosen from the byte count
    // before rounding, so one byte short of a gigabyte reads "1024.0 MB", while 1048575 bytes are
    // cut down to "1023 KB".
    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1023 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(window::_size(bytes), text);
    }

    // Durations are cut down, not rounded: 59.9 gives 59 s, and 7260 is two hours plus 60 s.
    // Infinity needs an answer of its own, since converting it to an integer is undefined in C++.
    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59.9") << 59.9 << "59 s";
        QTest::newRow("60") << 60.0 << "1 min";
        QTest::newRow("3599") << 3599.0 << "59 min";
        QTest::newRow("3600") << 3600.0 << "1 h 0 min";
        QTest::newRow("7260") << 7260.0 << "2 h 1 min";
        QTest::newRow("endless") << qInf() << "0 s";
    }
    void durations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(window::_duration(seconds), text);
    }

    // A plain name is kept as it is. Any other is dropped whole, not repaired, and replaced by
    // channel, version and an ending taken from the kind.
    void file_names_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Velmora.AppImage"
                               << "appimage"
                               << "1.2.3-45"
                               << "Velmora.AppImage";
        QTest::newRow("empty") << ""
                               << "appimage"
                               << "1.2.3-45"
                               << "stable-1.2.3-45.AppImage";
        // The result is not "b.zip": a name with a slash is refused entirely, not cut to its last
        // part.
        QTest::newRow("slash") << "a/b.zip"
                               << "zip"
                               << "1.2.3-45"
                               << "stable-1.2.3-45.zip";
        QTest::newRow("padded") << " a.zip"
                                << "zip"
                                << "1"
                                << "stable-1.zip";
        QTest::newRow("reserved") << "a%20b.pck"
                                  << "pck"
                                  << "1"
                                  << "stable-1.pck";
        QTest::newRow("dot dot") << ".."
                                 << "apk"
                                 << "1"
                                 << "stable-1.apk";
        // The leading dot is enough to refuse the name, and the kind "other" gets the ending
        // "bin".
        QTest::newRow("hidden") << ".profile"
                                << "other"
                                << "1"
                                << "stable-1.bin";
        // The version comes from the ticket too and would become part of the replacement name, so
        // one holding path parts is left out, leaving channel and ending.
        QTest::newRow("version leads out") << ""
                                           << "zip"
                                           << "../../x"
                                           << "stable.zip";
    }
    void file_names()
    {
        QFETCH(QString, file_name);
        QFETCH(QString, kind);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        const QJsonObject ticket{{QStringLiteral("file_name"), file_name},
                                 {QStringLiteral("kind"), kind},
                                 {QStringLiteral("version"), version}};
        QCOMPARE(window::download_file_name(ticket, QStringLiteral("stable")), expected);
    }

    void releases()
    {
        // "early" holds a string where an object belongs, to show that release() gives an empty
        // object for it and that _available() then answers false.
        const QJsonObject info{
            {QStringLiteral("channels"),
             QJsonObject{{QStringLiteral("stable"),
                          QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                                      {QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}},
                                      {QStringLiteral("sizes"), QJsonObject{{QStringLiteral("linux"), 4096}}}}},
                         {QStringLiteral("early"), QStringLiteral("not a record")}}}};
        const QJsonObject stable = window::release(info, QStringLiteral("stable"));
        QVERIFY(window::_available(stable, QStringLiteral("linux")));
        QVERIFY(!window::_available(stable, QStringLiteral("windows")));
        QCOMPARE(window::release_size(stable, QStringLiteral("linux")), 4096);
        // A platform without a size entry gives 0, the same value for which status_line() leaves
        // the size out.
        QCOMPARE(window::release_size(stable, QStringLiteral("windows")), 0);
        QVERIFY(window::release(info, QStringLiteral("early")).isEmpty());
        QVERIFY(!window::_available(window::release(info, QStringLiteral("early")), QStringLiteral("linux")));
    }
};

// This main creates no application object, so the slots here must not need widgets or an event
// loop.
QTEST_APPLESS_MAIN(TestActionRules)
#include "test_action_rules.moc"

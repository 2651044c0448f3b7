/*
 * Checks what the launcher says about its device against a table of pretended machines. A machine
 * is made of three inputs: the runtime identity (OS name and feature tags), the SteamDeck
 * environment variable and the folder that platform::board_dir points to. identity() sets all
 * three from a row and then compares five answers; the other tests cover inputs that change
 * between calls and the AppImage path. Identity and board_dir are global, so cleanup() puts them
 * back, or one machine would leak into the next row.
 */
#include "launcher/platform.h"

#include "runtime/app.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "support/test_support.h"

namespace {

using test_support::EnvironmentValue;

// Null content means that the file is not to exist, while empty but non-null content still creates
// an empty file. QVERIFY returns from this helper only: after a failed open the test counts as
// failed, but the caller runs on.
void _write(const QString& path, const QByteArray& content)
{
    if (content.isNull())
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

    QString _saved_board_dir;

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each data row, not once per test function.
    void init() { _saved_board_dir = platform::board_dir; }
    void cleanup()
    {
        platform::board_dir = _saved_board_dir;
        runtime::set_identity(runtime::Identity::of_build());
    }

    void identity_data()
    {
        // Values are matched to columns by position and type, so the order here has to be that of
        // the stream in `row` below.
        QTest::addColumn<QString>("os");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QByteArray>("steam_deck_env"); // null: unset
        QTest::addColumn<QByteArray>("board_vendor");   // null: no file
        QTest::addColumn<QByteArray>("board_name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("in_process");
        QTest::addColumn<bool>("steam_deck");
        QTest::addColumn<QString>("device_name");
        QTest::addColumn<bool>("can_restart_process");

        // A default-constructed QByteArray is null, which sets it apart from an empty one;
        // _write() relies on that.
        const QByteArray none;
        const auto row = [](const char* name, const char* os, const QStringList& features, const QByteArray& env,
                            const QByteArray& vendor, const QByteArray& board, const char* key, bool in_process,
                            bool steam_deck, const char* device_name, bool can_restart) {
            QTest::newRow(name) << QString::fromUtf8(os) << features << env << vendor << board << QString::fromUtf8(key)
                                << in_process << steam_deck << QString::fromUtf8(device_name) << can_restart;
        };
        const QStringList no_tags;
        // name                                os         tags  SteamDeck  vendor  board
        //                                     key  in_process  steam_deck  device  can_restart
        row("linux in a container", "Linux", no_tags, none, none, none, "linux", false, false, "Linux", true);
        row("linux, SteamDeck=1", "Linux", no_tags, "1", none, none, "linux", false, true, "Steam Deck", true);
        row("linux, SteamDeck=0", "Linux", no_tags, "0", none, none, "linux", false, false, "Linux", true);
        // The variable is compared as it stands, so the blank before the 1 counts. Blanks and line
        // breaks around the board texts do not, as the next two rows show.
        row("linux, SteamDeck not exactly 1", "Linux", no_tags, " 1", none, none, "linux", false, false, "Linux", true);
        row("board Valve Galileo with line breaks", "Linux", no_tags, none, "Valve\n", "Galileo\n", "linux", false,
            true, "Steam Deck", true);
        row("board Valve Jupiter with blanks", "Linux", no_tags, none, "Valve", "  Jupiter ", "linux", false, true,
            "Steam Deck", true);
        row("board vendor in other letter case", "Linux", no_tags, none, "valve\n", "Galileo\n", "linux", false, false,
            "Linux", true);
        row("other Valve board", "Linux", no_tags, none, "Valve\n", "Index\n", "linux", false, false, "Linux", true);
        row("vendor file only", "Linux", no_tags, none, "Valve\n", none, "linux", false, false, "Linux", true);
        // Variable and board both say yes here, and the answer is still no: on Windows it takes
        // the feature tag of the next row.
        row("windows ignores SteamDeck=1", "Windows", no_tags, "1", "Valve", "Jupiter", "windows", false, false,
            "Windows", true);
        row("windows Steam Deck build", "Windows", {QStringLiteral("steam_deck")}, none, none, none, "windows", false,
            true, "Steam Deck", true);
        row("macos", "macOS", no_tags, none, none, none, "macos", false, false, "macOS", true);
        row("android", "Android", no_tags, "1", none, none, "android", true, false, "Android", false);
        // The tag outranks the reported OS name for the key, the device name and both process
        // answers.
        row("xbox build reporting Windows", "Windows", {QStringLiteral("xbox")}, none, none, none, "xbox", true, false,
            "Xbox", false);
        // An OS without a key of its own falls back to "linux" but does not get the abilities of
        // Linux: can_restart_process is false in these three rows, and the FreeBSD one ignores
        // board and variable. Those answers therefore cannot be derived from key() alone.
        row("ios counts as linux", "iOS", no_tags, none, none, none, "linux", false, false, "Linux", false);
        row("web counts as linux", "Web", no_tags, none, none, none, "linux", false, false, "Linux", false);
        row("bsd with a Steam Deck board", "FreeBSD", no_tags, "1", "Valve", "Jupiter", "linux", false, false, "Linux",
            false);
    }
    void identity()
    {
        QFETCH(QString, os);
        QFETCH(QStringList, features);
        QFETCH(QByteArray, steam_deck_env);
        QFETCH(QByteArray, board_vendor);
        QFETCH(QByteArray, board_name);

        runtime::set_identity(runtime::Identity{os, features});
        // Has to be a named object: a temporary would end with this statement, before the calls
        // below.
        const EnvironmentValue steam_deck("SteamDeck", steam_deck_env);
        QTemporaryDir board;
        platform::board_dir = board.path();
        _write(board.filePath(QStringLiteral("board_vendor")), board_vendor);
        _write(board.filePath(QStringLiteral("board_name")), board_name);

        // QTEST compares with the named column of the current row and returns at the first
        // mismatch, leaving the later answers unchecked.
        QTEST(platform::key(), "key");
        QTEST(platform::in_process(), "in_process");
        QTEST(platform::steam_deck(), "steam_deck");
        QTEST(platform::device_name(), "device_name");
        QTEST(platform::can_restart_process(), "can_restart_process");
    }

    // Nothing is cached: a change of the inputs shows at the next call.
    void every_call_asks_again()
    {
        runtime::set_identity(runtime::Identity{QStringLiteral("Linux"), {}});
        QTemporaryDir board;
        platform::board_dir = board.path();
        const EnvironmentValue unset("SteamDeck", QByteArray());
        QVERIFY(!platform::steam_deck());
        _write(board.filePath(QStringLiteral("board_vendor")), "Valve\n");
        _write(board.filePath(QStringLiteral("board_name")), "Galileo\n");
        QVERIFY(platform::steam_deck());
        // The board files are still in place, so only the new identity can turn the answer back to
        // false.
        runtime::set_identity(runtime::Identity{QStringLiteral("Android"), {}});
        QCOMPARE(platform::key(), QStringLiteral("android"));
        QVERIFY(!platform::steam_deck());
    }

    void appimage()
    {
        {
            // The inner scope ends this object before `set` is created, so the two do not hold
            // APPIMAGE at the same time.
            const EnvironmentValue unset("APPIMAGE", QByteArray());
            QCOMPARE(platform::appimage(), QString());
        }
        const EnvironmentValue set("APPIMAGE", "/home/player/Velmora Launcher.AppImage");
        QCOMPARE(platform::appimage(), QStringLiteral("/home/player/Velmora Launcher.AppImage"));
    }
};

// Creates a QCoreApplication only, so a test added here cannot use widgets.
QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"

// The self-update's decisions: which info document offers an update, what a
// ticket says, and the sentences.

#include "window/launcher_update_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace window::launcher_update;

namespace {

// The tables write JSON with ' for ".
QByteArray _quoted(QByteArray text)
{
    // Replaces every single quote, so no text in the tables may contain an apostrophe. `text` is a
    // copy, and the table's own bytes stay as they are.
    return text.replace('\'', '"');
}

QJsonObject _json(const QByteArray& text)
{
    // Text that is not a JSON object becomes an empty object, so a slip in a row reads like a
    // document without a launcher.
    return QJsonDocument::fromJson(_quoted(text)).object();
}

} // namespace

// The functions under test take plain values and return plain values, so no window, server or
// clock is needed. The tables fix what counts as a newer version, what makes a ticket and which
// versions may go into a file name. texts() pins the sentences the window shows.
class TestLauncherUpdateRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void offered_version_data()
    {
        QTest::addColumn<QByteArray>("info");
        // Empty means that no update is offered. The running launcher is 1.0.1 on linux in all
        // rows.
        QTest::addColumn<QString>("offered");
        QTest::newRow("newer for linux") << QByteArray(
            "{'launcher':{'version':'1.0.2','platforms':['windows','linux']}}")
                                         << QStringLiteral("1.0.2");
        QTest::newRow("equal") << QByteArray("{'launcher':{'version':'1.0.1','platforms':['linux']}}") << QString();
        QTest::newRow("older") << QByteArray("{'launcher':{'version':'1.0.0','platforms':['linux']}}") << QString();
        QTest::newRow("newer for another platform only")
            << QByteArray("{'launcher':{'version':'2.0.0','platforms':['windows','android']}}") << QString();
        // A single text is not taken for a list with one entry, even if it names the right
        // platform.
        QTest::newRow("platforms not an array")
            << QByteArray("{'launcher':{'version':'2.0.0','platforms':'linux'}}") << QString();
        QTest::newRow("no platforms") << QByteArray("{'launcher':{'version':'2.0.0'}}") << QString();
        QTest::newRow("no version") << QByteArray("{'launcher':{'platforms':['linux']}}") << QString();
        QTest::newRow("version not text")
            << QByteArray("{'launcher':{'version':2,'platforms':['linux']}}") << QString();
        QTest::newRow("launcher not an object") << QByteArray("{'launcher':'1.0.2'}") << QString();
        QTest::newRow("no launcher") << QByteArray("{'channels':{}}") << QString();
        // A text without any numbers is no version, and offers nothing.
        QTest::newRow("no version text at all")
            << QByteArray("{'launcher':{'version':'soon','platforms':['linux']}}") << QString();
        // The first three numbers are equal, so the build number decides: 1.0.1-7 is later than
        // 1.0.1. The offer keeps the whole text, with the build number.
        QTest::newRow("same numbers, a build number more")
            << QByteArray("{'launcher':{'version':'1.0.1-7','platforms':['linux']}}") << QStringLiteral("1.0.1-7");
        // Three numbers are the least. Compared number by number 1.1 would be later than 1.0.1,
        // but it is not read as a version at all.
        QTest::newRow("two numbers are no version")
            << QByteArray("{'launcher':{'version':'1.1','platforms':['linux']}}") << QString();
        // The start-up mounts what this offers, by the same rule.
        QTest::newRow("a fourth number") << QByteArray("{'launcher':{'version':'1.0.1.5','platforms':['linux']}}")
                                         << QStringLiteral("1.0.1.5");
        QTest::newRow("a blank after the same version")
            << QByteArray("{'launcher':{'version':'1.0.1 ','platforms':['linux']}}") << QString();
        // 1.0.2 would be an offer without the blank. The text is not trimmed first.
        QTest::newRow("a blank before a newer one")
            << QByteArray("{'launcher':{'version':' 1.0.2','platforms':['linux']}}") << QString();
    }
    void offered_version()
    {
        QFETCH(QByteArray, info);
        QFETCH(QString, offered);
        // The full name is needed because this test method is also called offered_version and
        // would hide the function inside the class.
        QCOMPARE(
            window::launcher_update::offered_version(_json(info), QStringLiteral("1.0.1"), QStringLiteral("linux")),
            offered);
    }

    // A version set aside after failing to start is never offered again; a
    // later one is.
    void offered_version_after_a_set_aside_one_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("offered");
        QTest::newRow("the one set aside") << QStringLiteral("1.0.2") << QString();
        // Later than the running 1.0.1 but before the 1.0.2 set aside, so it must beat both to be
        // offered and does not.
        QTest::newRow("an older one") << QStringLiteral("1.0.1-9") << QString();
        QTest::newRow("a later one") << QStringLiteral("1.0.3") << QStringLiteral("1.0.3");
    }
    void offered_version_after_a_set_aside_one()
    {
        QFETCH(QString, latest);
        QFETCH(QString, offered);
        const QJsonObject info{{QStringLiteral("launcher"),
                                QJsonObject{{QStringLiteral("version"), latest},
                                            {QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}}}}};
        // The last argument is the version set aside. The offer has to be later than this one as
        // well as later than the running one.
        QCOMPARE(window::launcher_update::offered_version(info, QStringLiteral("1.0.1"), QStringLiteral("linux"),
                                                          QStringLiteral("1.0.2")),
                 offered);
    }

    void tickets_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("is_ticket");
        // Filled in only for tickets, as `failure` is only for the rest. The test checks one side
        // or the other, so the columns that do not apply hold empty values.
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        QTest::newRow("whole")
            << 200 << QByteArray("{'ok':true,'url':'http://127.0.0.1:1/f','version':'1.0.3','size':1234,'sha256':'AB'}")
            << true << QStringLiteral("1.0.3") << qint64(1234) << QString();
        // The missing version comes from the fallback 1.0.2 that the test passes in, and a missing
        // size reads as 0.
        QTest::newRow("without version") << 200 << QByteArray("{'ok':true,'url':'http://127.0.0.1:1/f'}") << true
                                         << QStringLiteral("1.0.2") << qint64(0) << QString();
        // A size of the wrong type is treated like a missing one and does not spoil the ticket.
        QTest::newRow("size not a number") << 200 << QByteArray("{'ok':true,'url':'u','size':'big'}") << true
                                           << QStringLiteral("1.0.2") << qint64(0) << QString();
        QTest::newRow("ok false with error")
            << 200 << QByteArray("{'ok':false,'error':'No launcher for this device.'}") << false << QString()
            << qint64(0) << QStringLiteral("No launcher for this device.");
        // Only a real `true` counts, not a text that sounds like it. Without an `error` text the
        // general sentence is used.
        QTest::newRow("ok not true") << 200 << QByteArray("{'ok':'yes'}") << false << QString() << qint64(0)
                                     << QStringLiteral("The launcher update is unavailable right now.");
        // The status has to fit as well: `ok` is true here, but a 404 makes it no ticket. Its
        // error text is still passed on.
        QTest::newRow("404 with error") << 404 << QByteArray("{'ok':true,'error':'No build.'}") << false << QString()
                                        << qint64(0) << QStringLiteral("No build.");
        // Status 0 and no body stand for a server that did not answer. A body that is not an
        // object, as in the next row, gets the same sentence.
        QTest::newRow("no reply") << 0 << QByteArray() << false << QString() << qint64(0)
                                  << QStringLiteral("Couldn't reach the Velmora server.");
        QTest::newRow("an array") << 200 << QByteArray("[1]") << false << QString() << qint64(0)
                                  << QStringLiteral("Couldn't reach the Velmora server.");
    }
    void tickets()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(bool, is_ticket);
        QFETCH(QString, version);
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        const QJsonDocument doc = QJsonDocument::fromJson(_quoted(body));
        // An array is passed on as an array, so that read_ticket() itself has to refuse it.
        // Anything that is not JSON becomes a null value.
        const QJsonValue value = doc.isObject()  ? QJsonValue(doc.object())
                                 : doc.isArray() ? QJsonValue(doc.array())
                                                 : QJsonValue();
        const std::optional<Ticket> ticket = read_ticket(code, value, QStringLiteral("1.0.2"));
        QCOMPARE(ticket.has_value(), is_ticket);
        if (ticket) {
            QCOMPARE(ticket->version, version);
            QCOMPARE(ticket->size, size);
        } else {
            // ticket_failure() gets the body alone, without the status, so its sentence depends
            // only on what the server wrote.
            QCOMPARE(ticket_failure(value), failure);
        }
    }

    void file_names_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("usable");
        QTest::newRow("release") << QStringLiteral("1.0.2") << true;
        // The dash and the dots inside a version are fine; dots with nothing else, as in the row
        // "dots only", are not.
        QTest::newRow("with build") << QStringLiteral("1.0.2-17") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("parent folder") << QStringLiteral("../../evil") << false;
        QTest::newRow("dots only") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("1/2") << false;
        // Back slashes and colons are refused on every platform, not just where they separate
        // folders or name a drive.
        QTest::newRow("back slash") << QStringLiteral("1\\2") << false;
        QTest::newRow("drive") << QStringLiteral("C:1") << false;
        QTest::newRow("line break") << QStringLiteral("1.0.2\n") << false;
        // 65 characters, all of them allowed ones, so that the length alone is the reason.
        QTest::newRow("very long") << QString(65, QLatin1Char('1')) << false;
    }
    void file_names()
    {
        QFETCH(QString, version);
        QFETCH(bool, usable);
        QCOMPARE(usable_in_file_name(version), usable);
    }

    void texts()
    {
        // The folder comes without a slash at its end, and the function adds the `downloads`
        // folder, the file name and its ending.
        QCOMPARE(download_path(QStringLiteral("/data"), QStringLiteral("1.0.2")),
                 QStringLiteral("/data/downloads/launcher-1.0.2.pck"));
        QCOMPARE(up_to_date_text(QStringLiteral("1.0.1")), QStringLiteral("The launcher is up to date (v1.0.1)."));
        // The offered version comes first and the running one second. Both are plain texts, so
        // swapped arguments would still compile, and only the sentence would show it.
        QCOMPARE(popup_text(QStringLiteral("1.0.2"), QStringLiteral("1.0.1")),
                 QStringLiteral("Velmora Launcher v1.0.2 is out (you have v1.0.1). Downloading it now; the launcher "
                                "restarts when it is done."));
        QCOMPARE(ready_text(QStringLiteral("1.0.2")), QString::fromUtf8("Launcher v1.0.2 is ready. Restarting\u2026"));
        QCOMPARE(failure_toast(QStringLiteral("Too many redirects.")),
                 QStringLiteral("Launcher update failed: Too many redirects."));
    }
};

// Only a QCoreApplication is set up, so these tests also run where there is no display.
QTEST_GUILESS_MAIN(TestLauncherUpdateRules)
#include "test_launcher_update_rules.moc"

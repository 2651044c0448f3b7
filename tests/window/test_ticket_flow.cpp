// Download tickets the bar must not take as they come: a ticket's file name
// that would leave the downloads folder, or is not a plain name, gives way
// to a name made of the channel, the version and the kind.
#include "window/action_bar.h"
#include "window/main.h"
#include "window/shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/downloader.h"
#include "launcher/installer.h"
#include "launcher/platform.h"
#include "support/http_fixture.h"
#include "support/test_support.h"
#include "support/window_rig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QPushButton>
#include <QTest>

#include <memory>

using test_support::HttpFixture;
using test_support::HttpReply;
using test_support::HttpRequest;

// Each data row runs against its own server and window rig, made in init() and dropped in
// cleanup(). A row programs the server with _serve() first, saves an account, starts the rig, and
// then follows the action button's text from Download to Play before it looks at the disk.
class TestTicketFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpFixture> _server;
    std::unique_ptr<test_support::WindowRig> _rig;
    // The ticket's size and sha256 are computed from these same 64 KiB, so the download matches
    // its ticket and the file name is the only thing that differs between rows.
    const QByteArray _build = QByteArray(64 * 1024, 'v');

    // The text is read afresh on each call, which lets the waiting loops below poll it as the
    // launcher's state.
    QString _action() { return _rig->find<QPushButton>(QStringLiteral("Action"))->text(); }

    // A server offering Stable 1.2.3-4 whose ticket names `file_name`.
    void _serve(const QJsonValue& file_name)
    {
        // The offer lists the platform the test runs on, so the channel counts as available on
        // whichever system that is.
        const QString key = platform::key();
        _server->on("/launcher/info", [key](const HttpRequest&) {
            return HttpReply::json(
                QJsonObject{{QStringLiteral("channels"),
                             QJsonObject{{QStringLiteral("stable"),
                                          QJsonObject{{QStringLiteral("version"), QStringLiteral("1.2.3-4")},
                                                      {QStringLiteral("platforms"), QJsonArray{key}}}}}}});
        });
        _server->on("/launcher/me", [](const HttpRequest&) {
            return HttpReply::json(
                QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("name"), QStringLiteral("Ayla")}});
        });
        QJsonObject ticket{{QStringLiteral("ok"), true},
                           {QStringLiteral("url"), _server->origin() + QStringLiteral("/files/build")},
                           {QStringLiteral("version"), QStringLiteral("1.2.3-4")},
                           {QStringLiteral("kind"), QStringLiteral("appimage")},
                           {QStringLiteral("size"), double(_build.size())},
                           {QStringLiteral("sha256"),
                            QString::fromLatin1(QCryptographicHash::hash(_build, QCryptographicHash::Sha256).toHex())}};
        // An undefined value stands for a ticket without the key at all, which is a different case
        // from an empty or null name.
        if (!file_name.isUndefined())
            ticket.insert(QStringLiteral("file_name"), file_name);
        // The ticket is captured by value because the handler runs long after this function's
        // local has gone.
        _server->on("/launcher/download", [ticket](const HttpRequest&) { return HttpReply::json(ticket); });
        _server->on("/files/build", [this](const HttpRequest&) {
            HttpReply reply;
            reply.body = _build;
            return reply;
        });
    }

private Q_SLOTS:
    void init()
    {
        // The server comes first because its origin has to be in api::base_override before the rig
        // is made.
        _server = std::make_unique<HttpFixture>();
        api::base_override = _server->origin();
        _rig = std::make_unique<test_support::WindowRig>();
    }
    void cleanup()
    {
        // The rig goes before the server, so the window side is never left running against a
        // destroyed fixture.
        _rig.reset();
        _server.reset();
    }

    void the_download_keeps_to_the_downloads_folder_data()
    {
        QTest::addColumn<QJsonValue>("file_name");
        QTest::addColumn<QString>("saved_as");
        QTest::newRow("a plain name") << QJsonValue(QStringLiteral("velmora-1.2.3.AppImage"))
                                      << "velmora-1.2.3.AppImage";
        // The replacement name is channel, version and kind put together: "stable", "1.2.3-4" and
        // the appimage kind give stable-1.2.3-4.AppImage.
        QTest::newRow("up and out") << QJsonValue(QStringLiteral("../../escaped.AppImage"))
                                    << "stable-1.2.3-4.AppImage";
        QTest::newRow("into a folder") << QJsonValue(QStringLiteral("games/velmora.AppImage"))
                                       << "stable-1.2.3-4.AppImage";
        // A leading dot alone is enough to have the name replaced, even with no folder in it.
        QTest::newRow("hidden") << QJsonValue(QStringLiteral(".velmora")) << "stable-1.2.3-4.AppImage";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "stable-1.2.3-4.AppImage";
    }
    void the_download_keeps_to_the_downloads_folder()
    {
        QFETCH(QJsonValue, file_name);
        QFETCH(QString, saved_as);
        // The handlers must be in place before start(), after which the launcher begins to ask for
        // them.
        _serve(file_name);
        account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla"));
        _rig->start();
        QVERIFY(
            test_support::run_frames_with_io(_rig->clock(), [&] { return _action() == QLatin1String("Download"); }));

        _rig->find<QPushButton>(QStringLiteral("Action"))->click();
        // Play appears only when the download has ended, so target() is read after this wait.
        QVERIFY(test_support::run_frames_with_io(_rig->clock(), [&] { return _action() == QLatin1String("Play"); }));
        const QFileInfo saved(_rig->shell().downloader->target());
        QCOMPARE(saved.fileName(), saved_as);
        // Both sides are made absolute, so the comparison does not depend on how either path is
        // spelled.
        QCOMPARE(saved.absolutePath(), QDir(installer::downloads_dir()).absolutePath());
        QVERIFY(!QFile::exists(QDir(installer::downloads_dir()).filePath(QStringLiteral("../../escaped.AppImage"))));
        // Nothing was written anywhere else in the user data folder.
        QDirIterator files(_rig->data().path(), {QStringLiteral("*escaped*"), QStringLiteral("velmora.AppImage")},
                           QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // The iterator is advanced only when it has a match, and the failure message then names
        // the stray file.
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
};

QTEST_MAIN(TestTicketFlow)
#include "test_ticket_flow.moc"

// The test hook: who may reach its socket, and what its requests do to a
// shown window's widgets.
#include "runtime/test_hook.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <sys/stat.h>

// One hook, one client connection and one window serve all the tests, which Qt Test runs in the
// order they are declared. What a test changes in the widgets is still there for the next. The two
// watch tests both count on the note reading "Ready" when they begin, so each sets it back before
// it ends.
class TestTestHook : public QObject {
    Q_OBJECT

    QTemporaryDir _folder;
    std::unique_ptr<QObject> _hook;
    QLocalSocket _client;
    std::unique_ptr<QWidget> _window;
    // This pointer and the two after it are not owners: the window deletes these widgets as its
    // children, so none may be used once the window is reset.
    QPushButton* _go = nullptr;
    QLineEdit* _field = nullptr;
    QLabel* _note = nullptr;

    QString _socket_path() const { return _folder.filePath(QStringLiteral("hook")); }

    // Sends one request and waits for its answer, each being a JSON object on a line of its own.
    // Compact output contains no line breaks, so the one added here ends the request. The hook
    // lives in this same process, so the wait has to keep the event loop running for it to be able
    // to answer. After ten seconds an empty object is returned; its "ok" is undefined and equals
    // neither true nor false, so the caller's comparison fails.
    QJsonObject _ask(const QJsonObject& request)
    {
        _client.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        if (!QTest::qWaitFor([&] { return _client.canReadLine(); }, 10000))
            return {};
        return QJsonDocument::fromJson(_client.readLine()).object();
    }
    // The third argument is sent as "key" for the key operation and as "text" for the others, and
    // is left out when empty. The name is sent even when it is empty.
    static QJsonObject _request(const QString& op, const QString& name = {}, const QString& text = {})
    {
        QJsonObject request{{QStringLiteral("op"), op}, {QStringLiteral("name"), name}};
        if (!text.isEmpty())
            request.insert(op == QLatin1String("key") ? QStringLiteral("key") : QStringLiteral("text"), text);
        return request;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(runtime::test_hook::built_in());
        QString error;
        _hook = runtime::test_hook::start(_socket_path(), &error);
        QVERIFY2(_hook, qPrintable(error));
        _client.connectToServer(_socket_path());
        QVERIFY(_client.waitForConnected(5000));

        _window = std::make_unique<QWidget>();
        _window->setObjectName(QStringLiteral("MainWindow"));
        auto* layout = new QVBoxLayout(_window.get());
        _go = new QPushButton(QStringLiteral("Go"), _window.get());
        _go->setObjectName(QStringLiteral("Go"));
        _field = new QLineEdit(_window.get());
        _field->setObjectName(QStringLiteral("Field"));
        auto* off = new QPushButton(QStringLiteral("Off"), _window.get());
        // Off and Hidden are there to be refused: one is shown but disabled, the other is enabled
        // but not shown.
        off->setObjectName(QStringLiteral("Off"));
        off->setEnabled(false);
        auto* hidden = new QPushButton(QStringLiteral("Hidden"), _window.get());
        hidden->setObjectName(QStringLiteral("Hidden"));
        for (QWidget* widget : {static_cast<QWidget*>(_go), static_cast<QWidget*>(_field), static_cast<QWidget*>(off),
                                static_cast<QWidget*>(hidden)})
            layout->addWidget(widget);
        _note = new QLabel(QStringLiteral("Ready"), _window.get());
        _note->setObjectName(QStringLiteral("Note"));
        layout->addWidget(_note);
        // A child hidden explicitly stays hidden when its parent is shown, so this still holds
        // after the window's show below.
        hidden->hide();
        _window->resize(320, 240);
        _window->show();
        // The painting and focus checks need a window that is really on screen, so no test starts
        // before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    // Taken down from the outside in: first the connection, then the hook that serves it, and last
    // the widgets the hook looks up.
    void cleanupTestCase()
    {
        _client.abort();
        _hook.reset();
        _window.reset();
    }

    void its_socket_is_for_its_user_only()
    {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(_socket_path()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        // The mask covers the group and other bits, all of which must be clear: mode 0600 gives 0
        // and passes, while 0755 would leave 055 and fail.
        QCOMPARE(info.st_mode & 077, 0u);
    }

    void refuses_a_socket_others_could_reach_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("a relative path") << "hook";
        QTest::newRow("a folder open to others") << "open/hook";
        QTest::newRow("a folder that is not there") << "missing/hook";
        QTest::newRow("a file that is no socket") << "file";
    }
    void refuses_a_socket_others_could_reach()
    {
        QFETCH(QString, where);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("open")));
        // This amounts to mode 0705: others can list and enter the folder but not write to it, and
        // that alone is enough for a refusal.
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("open")), QFile::ReadOwner | QFile::WriteOwner
                                                                                   | QFile::ExeOwner | QFile::ReadOther
                                                                                   | QFile::ExeOther));
        QFile file(folder.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Only the row "hook" stays relative. The rows with a slash are placed in the temporary
        // folder, and "file" has to be named here because it has no slash either.
        const QString path = where.contains(QLatin1Char('/')) || where == QLatin1String("file") ? folder.filePath(where)
                                                                                                : where;
        QString error;
        QVERIFY(!runtime::test_hook::start(path, &error));
        QVERIFY(!error.isEmpty());
        // Runs for each row but matters most for the last: a start that is refused must not delete
        // an ordinary file found at the socket's path.
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("file"))));
    }

    void clicks_types_and_presses_keys_as_a_player()
    {
        QSignalSpy clicked(_go, &QPushButton::clicked);
        QSignalSpy returned(_field, &QLineEdit::returnPressed);
        QCOMPARE(_ask(_request(QStringLiteral("click"), QStringLiteral("Go"))).value(QStringLiteral("ok")), true);
        QCOMPARE(clicked.count(), 1);
        // Found by what it says, as a player finds it.
        QJsonObject by_label = _request(QStringLiteral("click"));
        by_label.insert(QStringLiteral("label"), QStringLiteral("Go"));
        QCOMPARE(_ask(by_label).value(QStringLiteral("ok")), true);
        QCOMPARE(clicked.count(), 2);

        QCOMPARE(_ask(_request(QStringLiteral("type"), QStringLiteral("Field"), QStringLiteral("Hi Mira!")))
                     .value(QStringLiteral("ok")),
                 true);
        QCOMPARE(_field->text(), QStringLiteral("Hi Mira!"));
        // Typing also moves the focus to the field. The key request below names no widget and
        // reaches the field through that focus, so the two requests must stay in this order.
        QVERIFY(_field->hasFocus());
        QCOMPARE(_ask(_request(QStringLiteral("key"), {}, QStringLiteral("Return"))).value(QStringLiteral("ok")), true);
        QCOMPARE(returned.count(), 1);

        const QJsonObject state = _ask(_request(QStringLiteral("state"), QStringLiteral("Field")));
        QCOMPARE(state.value(QStringLiteral("text")).toString(), QStringLiteral("Hi Mira!"));
        QCOMPARE(state.value(QStringLiteral("visible")), true);
        QCOMPARE(state.value(QStringLiteral("class")).toString(), QStringLiteral("QLineEdit"));
    }

    void refuses_input_a_player_could_not_give_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("hidden") << "Hidden"
                                << "The widget Hidden is not shown.";
        QTest::newRow("disabled") << "Off"
                                  << "The widget Off is disabled.";
        QTest::newRow("missing") << "Nowhere"
                                 << "There is no widget named Nowhere.";
    }
    void refuses_input_a_player_could_not_give()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        // The whole sentence is compared, with the widget's name in it, so a change to the hook's
        // wording has to be made in the rows above as well.
        const QJsonObject answer = _ask(_request(QStringLiteral("click"), name));
        QCOMPARE(answer.value(QStringLiteral("ok")), false);
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), error);
    }

    void tells_of_a_missing_widget_and_takes_a_screenshot()
    {
        // Asking for the state of a missing widget is answered with exists set to false, unlike a
        // click on it, which is an error.
        QCOMPARE(_ask(_request(QStringLiteral("state"), QStringLiteral("Nowhere"))).value(QStringLiteral("exists")),
                 false);
        const QJsonObject shot = _ask(_request(QStringLiteral("shot")));
        // The picture travels as base64 because JSON can carry only text.
        const QImage picture = QImage::fromData(
            QByteArray::fromBase64(shot.value(QStringLiteral("png")).toString().toLatin1()), "PNG");
        // The picture is measured in device pixels: a window of 320 by 240 at a ratio of 2 gives
        // 640 by 480.
        QCOMPARE(picture.size(), _window->size() * _window->devicePixelRatio());
    }

    // What watched widgets showed as they were painted, each change once:
    // a text replaced before it was drawn was never shown.
    void records_what_watched_widgets_showed()
    {
        QJsonObject watch = _request(QStringLiteral("watch"));
        // A name may be a path through object names, as in MainWindow/Note, or a single name. The
        // answers use the same spelling as the key.
        watch.insert(QStringLiteral("names"), QJsonArray{QStringLiteral("MainWindow/Note"), QStringLiteral("Go")});
        QCOMPARE(_ask(watch).value(QStringLiteral("ok")), true);
        _note->setText(QStringLiteral("Downloading"));
        // setText only schedules a paint for later, while repaint draws at once. That fixes which
        // texts are painted and in which order, without going through the event loop.
        _note->repaint();
        _go->repaint(); // painted again as it was: no new entry
        _note->setText(QStringLiteral("Checking"));
        _note->repaint();
        _note->setText(QStringLiteral("Installing"));
        // Replaces "Installing" before any paint, so that text must be absent from the record.
        _note->setText(QStringLiteral("Play"));
        _note->repaint();
        // A change in the button alone makes a new entry too, and the entry repeats the note's
        // unchanged text.
        _go->setEnabled(false);
        _go->repaint();
        _go->setEnabled(true);
        _go->repaint();

        const QJsonObject watched = _ask(_request(QStringLiteral("watched")));
        QCOMPARE(watched.value(QStringLiteral("ok")), true);
        QStringList notes;
        QList<bool> enabled;
        // Each entry holds the state of all watched widgets at one moment, so the two lists run
        // side by side: entry five, for example, pairs "Play" with the disabled button.
        for (const QJsonValue& shown : watched.value(QStringLiteral("shown")).toArray()) {
            notes << shown[QStringLiteral("MainWindow/Note")][QStringLiteral("text")].toString();
            enabled << shown[QStringLiteral("Go")][QStringLiteral("enabled")].toBool();
        }
        // Six entries are expected: "Ready" from before the first change, three painted texts,
        // then "Play" twice more for the button going off and on again.
        QCOMPARE(notes, (QStringList{QStringLiteral("Ready"), QStringLiteral("Downloading"), QStringLiteral("Checking"),
                                     QStringLiteral("Play"), QStringLiteral("Play"), QStringLiteral("Play")}));
        QCOMPARE(enabled, (QList<bool>{true, true, true, true, false, true}));
        // Taken: the next answer holds only what was painted since.
        QCOMPARE(_ask(_request(QStringLiteral("watched"))).value(QStringLiteral("shown")).toArray(), QJsonArray());

        // An empty list of names ends the watch, so the repaint that follows must leave no entry.
        watch.insert(QStringLiteral("names"), QJsonArray());
        QCOMPARE(_ask(watch).value(QStringLiteral("ok")), true);
        _note->setText(QStringLiteral("Ready"));
        _note->repaint();
        QCOMPARE(_ask(_request(QStringLiteral("watched"))).value(QStringLiteral("shown")).toArray(), QJsonArray());

        // One entry that is not a string spoils the whole request, even though the name beside it
        // is valid.
        watch.insert(QStringLiteral("names"), QJsonArray{QStringLiteral("Note"), 7});
        QCOMPARE(_ask(watch).value(QStringLiteral("ok")), false);
    }

    // A watch the environment asks for runs from the hook's start, before
    // the widget it names exists, and its record stays in the file beside
    // the socket after the hook (the process) has gone.
    void a_watch_from_the_start_outlasts_the_hook()
    {
        // A path of its own, since the hook from initTestCase is still listening on the other one.
        const QString socket = _folder.filePath(QStringLiteral("lasting"));
        const test_support::EnvironmentValue hook_socket(runtime::test_hook::ENVIRONMENT, QFile::encodeName(socket));
        // The blanks around the names and the trailing comma are deliberate: the list has to come
        // out as just Popup/Text and Note.
        const test_support::EnvironmentValue watch(runtime::test_hook::WATCH_ENVIRONMENT, " Popup/Text , Note,");
        QString error;
        std::unique_ptr<QObject> hook = runtime::test_hook::start_from_environment(&error);
        QVERIFY2(hook, qPrintable(error));

        _note->setText(QStringLiteral("Checking for an update"));
        _note->repaint();
        auto* popup = new QWidget(_window.get());
        popup->setObjectName(QStringLiteral("Popup"));
        auto* text = new QLabel(QStringLiteral("Updating the launcher"), popup);
        text->setObjectName(QStringLiteral("Text"));
        // A child created after its parent was shown stays hidden until it is shown itself, and a
        // hidden label would not be painted.
        popup->show();
        text->repaint();
        text->setText(QStringLiteral("Restarting"));
        text->repaint();
        // Removes the popup while the hook is still watching. This adds no entry, as the lists
        // below end with "Restarting".
        delete popup;
        hook.reset();

        QStringList notes;
        QStringList texts;
        // Read only after the hook is gone, from the socket's path with the suffix added. Each
        // line is one JSON entry; trimming drops the last line break, which would otherwise yield
        // an empty extra line.
        const QList<QByteArray> lines =
            test_support::read_file(socket + QLatin1String(runtime::test_hook::WATCHED_SUFFIX)).trimmed().split('\n');
        for (const QByteArray& line : lines) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            QCOMPARE(entry.value(QStringLiteral("pid")).toInteger(), QCoreApplication::applicationPid());
            const QJsonObject shown = entry.value(QStringLiteral("shown")).toObject();
            notes << shown[QStringLiteral("Note")][QStringLiteral("text")].toString();
            // The dash marks entries made while the popup did not exist, so that they cannot be
            // mistaken for a label with no text.
            texts << (shown[QStringLiteral("Popup/Text")][QStringLiteral("exists")].toBool()
                          ? shown[QStringLiteral("Popup/Text")][QStringLiteral("text")].toString()
                          : QStringLiteral("-"));
        }
        QCOMPARE(notes,
                 (QStringList{QStringLiteral("Ready"), QStringLiteral("Checking for an update"),
                              QStringLiteral("Checking for an update"), QStringLiteral("Checking for an update")}));
        // Read together with the notes, the four entries are: the start, the note's change, the
        // popup's first text and its second.
        QCOMPARE(texts, (QStringList{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("Updating the launcher"),
                                     QStringLiteral("Restarting")}));
        _note->setText(QStringLiteral("Ready"));
    }

    void closes_a_connection_that_sends_no_end_of_line()
    {
        // Uses a connection of its own because the hook is expected to drop it, and the shared
        // client must stay connected.
        QLocalSocket flood;
        flood.connectToServer(_socket_path());
        QVERIFY(flood.waitForConnected(5000));
        // 102400 bytes without a line break never make up a request. The hook has to give up and
        // close the connection instead of collecting input for ever.
        flood.write(QByteArray(100 * 1024, 'x'));
        QVERIFY(QTest::qWaitFor([&] { return flood.state() == QLocalSocket::UnconnectedState; }, 10000));
    }
};

// Widgets need a full QApplication, which this macro creates when the test is built with Qt
// Widgets; the guiless variant would not do.
QTEST_MAIN(TestTestHook)
#include "test_test_hook.moc"

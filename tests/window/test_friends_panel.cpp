// The friends panel: its plain decisions as tables, and the panel in the
// launcher window against a scripted social server on 127.0.0.1.
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/shell.h"
#include "window/sounds.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/social.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "style/native_ui.h"
#include "support/test_support.h"
#include "support/window_rig.h"
#include "support/ws_fixture.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <ctime>
#include <map>
#include <memory>

using window::FriendsPanel;
using window::ListEntry;

namespace {

// A literal that isn't valid JSON gives an empty array instead of an error, so a typo in a table
// row reads as an empty list.
QJsonArray _array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// One letter per entry kind and the entry's text or record name/id.
QStringList _describe(const std::vector<ListEntry>& entries)
{
    // Flattens the entries to short tags so a whole list can be compared as one string: a section
    // keeps its full title with the count, a card or row keeps only its id, and the hint is a bare
    // "H". An id has to be text here, since toString() on a JSON number gives an empty string.
    QStringList shown;
    for (const ListEntry& entry : entries) {
        switch (entry.kind) {
        case ListEntry::Section:
            shown << QStringLiteral("S:") + entry.text;
            break;
        case ListEntry::Incoming:
            shown << QStringLiteral("I:") + entry.record.value(QStringLiteral("id")).toString();
            break;
        case ListEntry::Outgoing:
            shown << QStringLiteral("O:") + entry.record.value(QStringLiteral("id")).toString();
            break;
        case ListEntry::Friend:
            shown << QStringLiteral("F:") + entry.record.value(QStringLiteral("id")).toString();
            break;
        case ListEntry::Hint:
            shown << QStringLiteral("H");
            break;
        }
    }
    return shown;
}

} // namespace

// Each test gets its own server, window and sound record. Messages to the launcher are mostly
// handed straight to the social service with _receive(), which takes effect at once, while
// requests from the launcher travel over the real socket and are checked in what the server
// received. Time moves only when a test ticks the rig's clock, so delays are exact and cost no
// real waiting.
class TestFriendsPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::WsFixture> _social_server;
    // Declared after the server so that it is destroyed before it, the same order cleanup() uses.
    std::unique_ptr<test_support::WindowRig> _rig;
    // Null until _start_online() attaches it, so _sounds() may be called only after that.
    std::unique_ptr<QSignalSpy> _played;

    // The references from here and _social() point into the rig and end with it in cleanup().
    window::Shell& _shell() { return _rig->shell(); }
    social::Social& _social() { return *_shell().social; }
    FriendsPanel* _panel() { return _find<FriendsPanel>(QStringLiteral("FriendsPanel")); }
    template <class T = QWidget> T* _find(const QString& name) { return _rig->find<T>(name); }
    // The first argument of each played() emission since the last clear(), in the order they came.
    QStringList _sounds()
    {
        QStringList keys;
        for (const QList<QVariant>& call : *_played)
            keys << call.at(0).toString();
        return keys;
    }
    QString _line() { return _find<QLabel>(QStringLiteral("Connection"))->text(); }
    // Steps through whole frames instead of one large jump, so work spread over frames gets its
    // turns: 0.2 s is 12 ticks, 5.5 s is 330. The count is rounded because a product such as 0.1 *
    // 60.0 need not be exact.
    void _advance(double seconds)
    {
        for (int i = 0, frames = qRound(seconds * 60.0); i < frames; ++i)
            _rig->clock().tick(1.0 / 60.0);
    }
    // The panel holds a scroll area for the list and another for the chat's messages, so the right
    // one is recognised by the widget it scrolls. Null when none scrolls "Rows".
    QScrollBar* _rows_scroll_bar()
    {
        for (auto* scroll : _panel()->findChildren<QScrollArea*>())
            if (scroll->widget() == _find(QStringLiteral("Rows")))
                return scroll->verticalScrollBar();
        return nullptr;
    }
    // The friend rows' names, top to bottom.
    QStringList _row_names()
    {
        // Walks the layout because findChildren() follows the order of the parent's child list,
        // which need not be the order on screen. Layout items without a widget are skipped, and
        // the "Friend_" prefix leaves out the Join button beside a name.
        QStringList names;
        QLayout* rows = _find(QStringLiteral("Rows"))->layout();
        for (int i = 0; i < rows->count(); ++i)
            if (QWidget* row = rows->itemAt(i)->widget())
                for (auto* button : row->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
                    if (button->objectName().startsWith(QLatin1String("Friend_")))
                        names << button->objectName();
        return names;
    }
    // Types `name` into the add field and presses Add.
    bool type_and_add(const QString& name)
    {
        auto* field = _find<QLineEdit>(QStringLiteral("AddFriend"));
        auto* add = _find<QPushButton>(QStringLiteral("AddButton"));
        // Lets the caller's QVERIFY report a missing widget instead of crashing here.
        if (!field || !add)
            return false;
        field->setText(name);
        add->click();
        // The panel empties the field only when the request could go out, so an empty field stands
        // for success; adding_a_friend() checks both outcomes.
        return field->text().isEmpty();
    }
    // As if the server had just sent `message`.
    void _receive(const char* json) { _social()._handle(QString::fromUtf8(json)); }
    // Waits until the server received `count` messages with `op`.
    bool _sent(const QString& op, int count = 1)
    {
        // The number covers everything since the server started, and more than `count` also
        // passes. A test that wants one further message passes its earlier number plus one, and a
        // test that wants an exact number compares the size afterwards.
        return test_support::wait_for_io([&] { return int(_social_server->received_op(op).size()) >= count; });
    }

    // A signed-in window whose social service is connected as player "7",
    // with the panel shown.
    void _start_online()
    {
        // The session has to be stored before the window opens, so that the window comes up signed
        // in and the social service connects by itself.
        account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla"));
        _rig->open();
        _played = std::make_unique<QSignalSpy>(_shell().sounds, &window::MenuSounds::played);
        _rig->clock().tick(1.0 / 60.0);
        // Ticks frames and serves the socket together until the client has introduced itself. The
        // welcome is then injected by hand, since it answers a hello.
        QVERIFY(test_support::run_frames_with_io(
            _rig->clock(), [&] { return !_social_server->received_op(QStringLiteral("hello")).isEmpty(); }));
        _receive(R"({"op":"welcome","id":"7"})");
        QVERIFY(_social().online());
        // The panel is opened only once online, and the record is cleared last, so sounds from
        // opening the window and the panel don't count in the tests.
        _shell().toggle_friends();
        QVERIFY(_panel()->isVisible());
        _played->clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A zone with daylight-saving time, for the message times.
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read the changed TZ; without it the expected hours such as 13:00
        // would depend on the machine.
        tzset();
    }
    void init()
    {
        // The server comes first because its address must be in base_override before the rig
        // builds the window.
        _social_server = std::make_unique<test_support::WsFixture>();
        // The social address follows the server address.
        api::base_override = _social_server->http_base();
        _rig = std::make_unique<test_support::WindowRig>();
    }
    void cleanup()
    {
        // Undone in reverse: the spy watches an object of the window, and the window's social
        // service is a client of the server.
        _played.reset();
        _rig.reset();
        _social_server.reset();
    }

    // --- plain decisions ---

    void list_order_data()
    {
        // The columns are filled by position, so the order here, the order of the values in each
        // row and the types fetched in list_order() must agree.
        QTest::addColumn<bool>("online");
        QTest::addColumn<QJsonArray>("friends");
        QTest::addColumn<QJsonArray>("incoming");
        QTest::addColumn<QJsonArray>("outgoing");
        QTest::addColumn<QString>("shown"); // entries joined by "|"
        const QJsonArray none;
        QTest::newRow("offline and empty: no hint") << false << none << none << none << "";
        QTest::newRow("online and empty: the hint") << true << none << none << none << "H";
        // The hint depends on friends and incoming requests only: a sent request leaves both
        // empty, so its section is followed by "H".
        QTest::newRow("only a sent request: its section, then the hint")
            << true << none << none << _array(R"([{"id":"o"}])") << "S:Sent requests|O:o|H";
        QTest::newRow("an incoming request suppresses the hint")
            << true << none << _array(R"([{"id":"i"}])") << none << "S:Friend requests|I:i";
        // Request sections come first and carry no number; presence sections follow as in game,
        // online, offline. "c" has no status and counts as offline, which gives "Offline (2)" with
        // a and c, while "away" matches no section and "e" is left out.
        QTest::newRow("sections by presence, list order inside, unknown status nowhere")
            << true << _array(R"([{"id":"a","status":"offline"},{"id":"b","status":"online"},{"id":"c"},
                                {"id":"d","status":"in_game"},{"id":"e","status":"away"},{"id":"f","status":"online"}])")
            << _array(R"([{"id":"i"}])") << _array(R"([{"id":"o"}])")
            << "S:Friend requests|I:i|S:Sent requests|O:o|S:In game (1)|F:d|S:Online (2)|F:b|F:f|S:Offline (2)|F:a|F:c";
        // The friend list isn't empty, so the hint stays away even though the one friend has no
        // row.
        QTest::newRow("only an unknown status: no section and no hint")
            << true << _array(R"([{"id":"e","status":"away"}])") << none << none << "";
    }
    void list_order()
    {
        QFETCH(bool, online);
        QFETCH(QJsonArray, friends);
        QFETCH(QJsonArray, incoming);
        QFETCH(QJsonArray, outgoing);
        QFETCH(QString, shown);
        QCOMPARE(_describe(window::list_entries(online, friends, incoming, outgoing)).join(QLatin1Char('|')), shown);
    }

    // Single values that need no table. The lighter line colour works per channel: 0x7b is 123, a
    // quarter of the remaining 132 is 33, and 156 is 0x9c; the other two channels are rounded the
    // same way, 238.5 to 0xef and 246.75 to 0xf7.
    void small_rules()
    {
        // The wording has no singular, and the offline line below leaves the number out
        // altogether.
        QCOMPARE(window::connection_line(true, 1), QStringLiteral("Connected \u00b7 1 friends"));
        QCOMPARE(window::connection_line(false, 3), QStringLiteral("Connecting to the friends server\u2026"));
        QCOMPARE(window::presence_colour(QStringLiteral("in_game")), QColor(0x8c, 0xf5, 0xa0));
        // A status the panel doesn't know still gets a colour.
        QCOMPARE(window::presence_colour(QStringLiteral("away")), QColor(0x6f, 0x7f, 0x88));
        // #7be9f4 a quarter of the way to white.
        QCOMPARE(window::presence_line_colour(QStringLiteral("online")), QColor(0x9c, 0xef, 0xf7));
        // A room without numbers reads as one player of two.
        QCOMPARE(window::join_text(QJsonObject{}), QStringLiteral("Join\n1/2"));
        QCOMPARE(window::join_text(QJsonObject{{QStringLiteral("players"), 3}, {QStringLiteral("capacity"), 4}}),
                 QStringLiteral("Join\n3/4"));
        // Numbers too large for an int fall back to the same 1/2 and are neither cut nor wrapped:
        // 9.2e18 would still fit 64 bits, 1e300 fits no integer type.
        QCOMPARE(
            window::join_text(QJsonObject{{QStringLiteral("players"), 9.2e18}, {QStringLiteral("capacity"), 1e300}}),
            QStringLiteral("Join\n1/2"));
    }

    // The rows follow 10 per character plus 10, capped at 300. 28 characters give 290, 29 reach
    // 300 exactly, and 500 would give 5010 without the cap.
    void bubble_width_data()
    {
        QTest::addColumn<int>("characters");
        QTest::addColumn<int>("width");
        QTest::newRow("empty") << 0 << 10;
        QTest::newRow("5 characters") << 5 << 60;
        QTest::newRow("28 characters") << 28 << 290;
        QTest::newRow("29 characters") << 29 << 300;
        QTest::newRow("500 characters") << 500 << 300;
    }
    void bubble_width()
    {
        QFETCH(int, characters);
        QFETCH(int, width);
        QCOMPARE(window::bubble_text_width(QString(characters, QLatin1Char('x'))), width);
    }

    // Each message's time uses the offset in force at its own instant, so a
    // winter message keeps its hour in summer.
    void message_time_data()
    {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("shown");
        QTest::newRow("winter, UTC+1") << qint64(1768478400000) << "13:00"; // 2026-01-15 12:00 UTC
        // The 999 ms check that the time is cut to the minute and not rounded up.
        QTest::newRow("summer, UTC+2") << qint64(1784116800999) << "14:00"; // 2026-07-15 12:00:00.999 UTC
        // Zero is an ordinary instant here, not a missing time; Berlin was at UTC+1 then.
        QTest::newRow("epoch") << qint64(0) << "01:00";
    }
    void message_time()
    {
        QFETCH(qint64, at);
        QFETCH(QString, shown);
        QCOMPARE(window::message_time(at), shown);
    }

    // --- the panel in the window ---

    void connection_line_and_rows()
    {
        // The same list is sent with a room, then without one, and is finally emptied by stopping
        // the service. The panel is checked directly after each message, with no frame in between.
        _start_online();
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game","room":{"players":1,"capacity":2}},
                     {"id":"u","name":"<b>Odd</b>","status":"away"}],"incoming":[],"outgoing":[]})");
        // The count is of all friends received: the one with status "away" is counted although it
        // gets no row.
        QCOMPARE(_line(), QStringLiteral("Connected \u00b7 2 friends"));
        QVERIFY(_find(QStringLiteral("Friend_a")));
        QCOMPARE(_find<QPushButton>(QStringLiteral("Join_a"))->text(), QStringLiteral("Join\n1/2"));
        QVERIFY(!_find(QStringLiteral("Friend_u")));
        // The room goes: so does the join button.
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"}],"incoming":[],"outgoing":[]})");
        QVERIFY(_find(QStringLiteral("Friend_a")));
        QVERIFY(!_find(QStringLiteral("Join_a")));
        // Plain text keeps markup that comes from outside, like the <b> in the second friend's
        // name, from being interpreted.
        QCOMPARE(_find<QLabel>(QStringLiteral("Status"))->textFormat(), Qt::PlainText);
        // The service stops: offline line and no hint.
        _social().stop();
        // stop() empties the friend list as well, unlike a dropped connection, which keeps it; see
        // requests_that_cannot_go_out_are_told().
        QCOMPARE(_line(), QStringLiteral("Connecting to the friends server\u2026"));
        QVERIFY(!_find(QStringLiteral("Friend_a")));
        // No label at all means that the section titles are gone too and that the hint, which
        // needs a connection, didn't take their place.
        QVERIFY(_find(QStringLiteral("Rows"))->findChildren<QLabel*>().isEmpty());
    }

    void notice_lasts_six_seconds_or_until_a_rebuild()
    {
        _start_online();
        _receive(R"({"op":"notice","message":"Kestrel wants to be friends"})");
        QCOMPARE(_line(), QStringLiteral("Kestrel wants to be friends"));
        // 330 frames, still inside the 6 s; the 36 frames that follow bring it to 6.1 s and past
        // the end.
        _advance(5.5);
        QCOMPARE(_line(), QStringLiteral("Kestrel wants to be friends"));
        _advance(0.6);
        QCOMPARE(_line(), QStringLiteral("Connected \u00b7 0 friends"));
        // A rebuild replaces it at once; the old timer leaves a newer notice alone.
        _receive(R"({"op":"notice","message":"first"})");
        // "first" would run out at 6.0 s. The rebuild at 3.0 s removes it and "second" starts
        // there, so at 6.1 s the old deadline has passed while "second" is only 3.1 s old. Another
        // 3.0 s takes "second" itself past its 6 s.
        _advance(3.0);
        _receive(R"({"op":"friends","friends":[],"incoming":[],"outgoing":[]})");
        QCOMPARE(_line(), QStringLiteral("Connected \u00b7 0 friends"));
        _receive(R"({"op":"notice","message":"second"})");
        _advance(3.1);
        QCOMPARE(_line(), QStringLiteral("second"));
        _advance(3.0);
        QCOMPARE(_line(), QStringLiteral("Connected \u00b7 0 friends"));
    }

    // Covers both ways to submit, Return and the Add button, and what becomes of the text with and
    // without a connection.
    void adding_a_friend()
    {
        _start_online();
        auto* field = _find<QLineEdit>(QStringLiteral("AddFriend"));
        QCOMPARE(field->maxLength(), 40);
        // Only spaces must send nothing. Nothing is checked right here: messages arrive in order,
        // so a request from this press would reach the server before the Kestrel one and make the
        // count below 2.
        field->setText(QStringLiteral("   "));
        QTest::keyClick(field, Qt::Key_Return);
        field->setText(QStringLiteral("  Kestrel "));
        _find<QPushButton>(QStringLiteral("AddButton"))->click();
        QVERIFY(_sent(QStringLiteral("friend_add")));
        QCOMPARE(_social_server->received_op(QStringLiteral("friend_add")).size(), 1);
        QCOMPARE(field->text(), QString());
        // Offline the text stays and the notice says why.
        _social().stop();
        field->setText(QStringLiteral("Juno"));
        _find<QPushButton>(QStringLiteral("AddButton"))->click();
        // The text stays so the player can press again once connected; after a successful Add the
        // field is empty.
        QCOMPARE(field->text(), QStringLiteral("Juno"));
        QCOMPARE(_line(), QStringLiteral("Not connected to the friends server yet."));
    }

    // After Add, the new "Sent requests" card is brought into view, however
    // far down the list the player had scrolled; a later sync leaves the
    // view where the player puts it.
    void a_sent_request_is_brought_into_view()
    {
        _start_online();
        QString friends;
        // Each record is written with a comma behind it, and chop(1) takes off the last one, since
        // JSON allows none before the closing bracket.
        for (int i = 0; i < 40; ++i)
            friends += QStringLiteral(R"({"id":"f%1","name":"Friend %1","status":"online"},)").arg(i);
        friends.chop(1);
        const QString list = QStringLiteral(R"({"op":"friends","friends":[%1],"incoming":[],"outgoing":[%2]})");
        _social()._handle(list.arg(friends, QString()));
        // Rows of a long list are built over several frames; the scroll range is complete only
        // after them.
        _advance(0.2);
        QScrollBar* bar = _rows_scroll_bar();
        // Without a range to scroll, the card would be in view anyway and the test would prove
        // nothing.
        QVERIFY(bar->maximum() > 0);
        // The "Sent requests" section stands above the online friends, so the bottom is the place
        // farthest from the new card.
        bar->setValue(bar->maximum());

        QVERIFY(type_and_add(QStringLiteral("Wren")));
        QVERIFY(_sent(QStringLiteral("friend_add")));
        // The card comes from the server's next list, not from the press itself.
        _social()._handle(list.arg(friends, QStringLiteral(R"({"id":"w","name":"Wren"})")));
        _advance(0.1);
        // Delivers pending layout requests so that the positions read below are current.
        QCoreApplication::sendPostedEvents();
        QLabel* card_name = nullptr;
        for (QLabel* label : _find(QStringLiteral("Rows"))->findChildren<QLabel*>()) {
            if (label->text() == QLatin1String("Wren"))
                card_name = label;
        }
        QVERIFY(card_name);
        // The parent of a scroll area's widget is its viewport, so this rectangle is the visible
        // part. The whole name has to lie inside it, not just an edge.
        QWidget* view = _find(QStringLiteral("Rows"))->parentWidget();
        const QRect shown(card_name->mapTo(view, QPoint(0, 0)), card_name->size());
        QVERIFY2(view->rect().contains(shown),
                 qPrintable(QStringLiteral("%1 of %2").arg(shown.y()).arg(view->height())));

        // Brought into view once: a sync after the player scrolls away keeps the view.
        bar->setValue(bar->maximum());
        // The request is still in the list but no longer new, so nothing may pull the view up
        // again.
        _social()._handle(list.arg(friends, QStringLiteral(R"({"id":"w","name":"Wren"})")));
        _advance(0.1);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Follows one chat from opening to its forced end. What a message does depends on who sent it
    // and which chat is open: "a" is the open friend, "b" another one, "7" the player.
    void chat_messages_sounds_and_read_marks()
    {
        _start_online();
        _receive(R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game"},
                     {"id":"b","name":"Tobin","status":"online"}],"incoming":[],"outgoing":[]})");
        // Opening a chat swaps the list for the chat view and asks the server for the history,
        // with a sound for the press.
        _find<QPushButton>(QStringLiteral("Friend_a"))->click();
        QCOMPARE(_panel()->chat_with(), QStringLiteral("a"));
        QVERIFY(_find(QStringLiteral("Chat"))->isVisible());
        QVERIFY(!_find(QStringLiteral("List"))->isVisible());
        QVERIFY(_sent(QStringLiteral("history")));
        // Opening the chat may have sent read marks already, so the later check asks for one more
        // than this number.
        const int reads = int(_social_server->received_op(QStringLiteral("read")).size());
        QCOMPARE(_sounds(), QStringList{QStringLiteral("KETTEI")});
        _played->clear();

        _receive(R"({"op":"history","with":"a","messages":[{"from":"a","text":"hi","at":1768478400000},
                     {"from":"7","text":"hello there","at":1768478460000}]})");
        auto* messages = _find(QStringLiteral("Messages"));
        QCOMPARE(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).size(), 2);
        // From the open chat's friend while shown: no sound, shown, read at once.
        _receive(R"({"op":"dm","with":"a","message":{"from":"a","text":"<i>5</i> chars","at":1768478520000}})");
        QCOMPARE(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).size(), 3);
        QVERIFY(_sent(QStringLiteral("read"), reads + 1));
        QVERIFY(_sounds().isEmpty());
        // From another friend: a sound, cached for later.
        _receive(R"({"op":"dm","with":"b","message":{"from":"b","text":"yo","at":1768478520000}})");
        QCOMPARE(_sounds(), QStringList{QStringLiteral("WINDOW_OP")});
        QCOMPARE(_panel()->threads().value(QStringLiteral("b")).size(), 1);
        // The player's own echo for another chat makes no sound.
        _receive(R"({"op":"dm","with":"b","message":{"from":"7","text":"hey","at":1768478580000}})");
        // Still the single sound from Tobin's message, which was not cleared in between.
        QCOMPARE(_sounds().size(), 1);

        // Sending: the field empties; the message appears only with its echo.
        auto* field = _find<QLineEdit>(QStringLiteral("MessageField"));
        field->setText(QStringLiteral("  see you  "));
        QTest::keyClick(field, Qt::Key_Return);
        // The text goes out trimmed: "  see you  " arrives as "see you".
        QVERIFY(_sent(QStringLiteral("dm")));
        QCOMPARE(
            _social_server->received_op(QStringLiteral("dm")).constFirst().value(QStringLiteral("text")).toString(),
            QStringLiteral("see you"));
        QCOMPARE(field->text(), QString());
        // The server here sends no echo, so the thread keeps its three bubbles.
        QCOMPARE(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).size(), 3);

        // The friend vanishes from the list: back to the list view.
        _receive(
            R"({"op":"friends","friends":[{"id":"b","name":"Tobin","status":"online"}],"incoming":[],"outgoing":[]})");
        // Nobody pressed Back; a list without "a" is enough to close the chat with "a".
        QCOMPARE(_panel()->chat_with(), QString());
        QVERIFY(_find(QStringLiteral("List"))->isVisible());
    }

    void requests_that_cannot_go_out_are_told_data()
    {
        QTest::addColumn<QString>("chat");   // the friend whose chat is open, "" for the list
        QTest::addColumn<QString>("button"); // its name, or its text
        QTest::addColumn<QString>("told");
        // The list's requests share one text, while the two chat buttons have their own.
        const QString offline = QStringLiteral("Not connected to the friends server yet.");
        QTest::newRow("accept") << ""
                                << "Accept" << offline;
        QTest::newRow("decline") << ""
                                 << "Decline" << offline;
        QTest::newRow("cancel a sent request") << ""
                                               << "Cancel" << offline;
        QTest::newRow("join from the list") << ""
                                            << "Join_a" << offline;
        QTest::newRow("invite from a chat") << "a"
                                            << "InviteFriend"
                                            << "Not connected. Your invite was not sent.";
        QTest::newRow("join from a chat") << "a"
                                          << "JoinFriendRoom"
                                          << "Not connected. Try joining again in a moment.";
    }
    // The connection dropped with the lists still shown: a press whose
    // request cannot go out says so instead of doing nothing.
    void requests_that_cannot_go_out_are_told()
    {
        QFETCH(QString, chat);
        QFETCH(QString, button);
        QFETCH(QString, told);
        _start_online();
        // An empty room object is enough for a Join button; what counts is that a room is there.
        _receive(R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game","room":{}}],
            "incoming":[{"id":"x","name":"Xu"}],"outgoing":[{"id":"w","name":"Wren"}]})");
        // The server ends the connection instead of the test calling stop(), because stop() would
        // empty the lists and leave no button to press. Frames run until the client has noticed.
        _social_server->close(1001);
        QVERIFY(test_support::run_frames_with_io(_rig->clock(), [&] { return !_social().online(); }));
        QVERIFY(!_social().friends().isEmpty());
        if (!chat.isEmpty())
            _panel()->open_chat(chat);
        QPushButton* pressed = _find<QPushButton>(button);
        // Used only when no object has that name: the first button with the text is taken, and
        // once `pressed` is set it stays. "Accept", "Decline" and "Cancel" are found this way,
        // "Join_a" and the chat buttons by name.
        for (QPushButton* candidate : _panel()->findChildren<QPushButton*>())
            pressed = !pressed && candidate->text() == button ? candidate : pressed;
        QVERIFY(pressed);
        pressed->click();
        // Gathers all labels showing in the panel, since the text may stand in the connection line
        // or in the chat. isVisibleTo() leaves out labels in the hidden one of the two views.
        QStringList shown;
        for (QLabel* label : _panel()->findChildren<QLabel*>())
            if (label->isVisibleTo(_panel()))
                shown << label->text();
        QVERIFY2(shown.contains(told), qPrintable(shown.join(QStringLiteral(" | "))));
    }

    // The button depends on the room, not on the status: the last list still says "in_game", but
    // without a room the button is hidden.
    void chat_header_join_button_follows_the_room()
    {
        _start_online();
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"}],"incoming":[],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("a"));
        auto* join = _find<QPushButton>(QStringLiteral("JoinFriendRoom"));
        QVERIFY(!join->isVisible());
        // The chat stays open while lists come in, and its header is updated in place, so the same
        // `join` pointer is used throughout.
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game","room":{}}],"incoming":[],"outgoing":[]})");
        QVERIFY(join->isVisible());
        join->click();
        QVERIFY(_sent(QStringLiteral("join")));
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game"}],"incoming":[],"outgoing":[]})");
        QVERIFY(!join->isVisible());
        // The service stops and empties the list: the chat closes.
        _social().stop();
        QCOMPARE(_panel()->chat_with(), QString());
    }

    // Ids read as the social service reads them: a numeric id is the same
    // friend as its text, for rows, cards, chats and read marks.
    void numeric_ids()
    {
        _start_online();
        // Mixes both forms on purpose: ids as numbers, but the players and the unread number as
        // text.
        _receive(R"({"op":"friends","friends":[{"id":42,"name":"Mira","status":"in_game","room":{"players":"1"},
                     "unread":"3"}],"incoming":[{"id":43,"name":"Kestrel"}],"outgoing":[]})");
        auto* row = _find<QPushButton>(QStringLiteral("Friend_42"));
        QVERIFY(row);
        QVERIFY(_find(QStringLiteral("Join_42")));
        // Reading a numeric id with plain toString() would give an empty id and a row named
        // "Friend_".
        QVERIFY(!_find(QStringLiteral("Friend_")));
        QStringList row_texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            row_texts << label->text();
        QVERIFY2(row_texts.contains(QStringLiteral("3")), qPrintable(row_texts.join(QLatin1Char('|'))));
        // The card's buttons are looked up by their text.
        QPushButton* accept = nullptr;
        for (QPushButton* button : _find(QStringLiteral("Rows"))->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Accept"))
                accept = button;
        QVERIFY(accept);
        accept->click();
        QVERIFY(_sent(QStringLiteral("friend_accept")));
        // The id goes out as text whatever form it came in.
        QCOMPARE(_social_server->received_op(QStringLiteral("friend_accept")).constFirst().value(QStringLiteral("id")),
                 QJsonValue(QStringLiteral("43")));

        row->click();
        QCOMPARE(_panel()->chat_with(), QStringLiteral("42"));
        QVERIFY(_find(QStringLiteral("JoinFriendRoom"))->isVisible());
        // "with" and "from" are numbers and the time is text; the message must still land in the
        // open chat "42" with its time readable.
        _receive(R"({"op":"history","with":42,"messages":[{"from":42,"text":"hi","at":"1768478400000"}]})");
        QCOMPARE(_find(QStringLiteral("Messages"))->findChildren<QWidget*>(QStringLiteral("Bubble")).size(), 1);
        QStringList thread_texts;
        for (QLabel* label : _find(QStringLiteral("Messages"))->findChildren<QLabel*>())
            thread_texts << label->text();
        // Exactly two labels, the text and its time, so the hint of an empty thread is gone too.
        QCOMPARE(thread_texts, (QStringList{QStringLiteral("hi"), QStringLiteral("13:00")}));
    }

    // A sync that repeats the list keeps every row; a changed record gets a
    // new row in its section; the focus and the scroll position stay.
    void rows_are_kept_while_their_records_stay()
    {
        _start_online();
        QString friends;
        for (int i = 0; i < 40; ++i)
            friends += QStringLiteral(R"({"id":"f%1","name":"Friend %1","status":"online"},)").arg(i);
        friends.chop(1);
        const QString list = QStringLiteral(R"({"op":"friends","friends":[%1],"incoming":[],"outgoing":[]})");
        _social()._handle(list.arg(friends));
        _advance(0.2); // the rows past the first frame's share are built
        QCoreApplication::sendPostedEvents();
        // A QPointer turns null when its widget is destroyed, which tells a kept row from a new
        // one of the same name. A plain lookup by name would find either.
        QPointer<QPushButton> kept = _find<QPushButton>(QStringLiteral("Friend_f30"));
        QPointer<QPushButton> changed = _find<QPushButton>(QStringLiteral("Friend_f31"));
        QVERIFY(kept && changed);
        QScrollBar* bar = _rows_scroll_bar();
        QVERIFY(bar->maximum() > 0);
        kept->setFocus(Qt::OtherFocusReason); // the view follows the focus
        QCOMPARE(QApplication::focusWidget(), kept.data());
        const QWidget* view = kept->parentWidget()->parentWidget();
        // The row's place in the visible part: `view` is the "Rows" widget, so mapTo() gives the
        // position in the whole content, and subtracting the scroll value gives the distance from
        // the top of what is shown.
        const int shown_at = kept->parentWidget()->mapTo(view, kept->pos()).y() - bar->value();
        QVERIFY(bar->value() > 0);

        // f31 goes in game: it leaves "Online" for "In game" with a new row.
        _social()._handle(
            list.arg(QString(friends).replace(QStringLiteral(R"("id":"f31","name":"Friend 31","status":"online")"),
                                              QStringLiteral(R"("id":"f31","name":"Friend 31","status":"in_game")"))));
        QCoreApplication::sendPostedEvents();
        // f30's record is unchanged, so its widget lives on; f31's changed, so its old one is
        // destroyed.
        QVERIFY(kept);
        QVERIFY(!changed);
        QCOMPARE(QApplication::focusWidget(), kept.data());
        // A row and a title came in above it: it stays where it was in view.
        QCOMPARE(kept->parentWidget()->mapTo(view, kept->pos()).y() - bar->value(), shown_at);
        // Section titles are labels directly under "Rows", while labels inside rows and cards lie
        // deeper, so searching direct children finds the titles alone.
        QStringList sections;
        for (QLabel* label :
             _find(QStringLiteral("Rows"))->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            sections << label->text();
        QCOMPARE(sections, (QStringList{QStringLiteral("In game (1)"), QStringLiteral("Online (39)")}));
        // "In game" stands before "Online", so f31 leads and the others follow in list order.
        QCOMPARE(_row_names().mid(0, 3),
                 (QStringList{QStringLiteral("Friend_f31"), QStringLiteral("Friend_f0"), QStringLiteral("Friend_f1")}));

        // The focused row itself changes: the focus follows to its new row.
        _find<QPushButton>(QStringLiteral("Friend_f31"))->setFocus(Qt::OtherFocusReason);
        // `friends` itself was never altered, so this also puts f31 back online: the row gets a
        // new name and a new section at once, and the focus still finds it by its id.
        _social()._handle(list.arg(QString(friends).replace(QStringLiteral(R"("name":"Friend 31")"),
                                                            QStringLiteral(R"("name":"Friend Thirty-one")"))));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Friend_f31"));
        // It goes: the focus moves to the row now in its place.
        QString without = friends;
        // The removed piece includes its comma. That works because f31 isn't the last record; the
        // text of f39 has no comma after it.
        without.remove(QStringLiteral(R"({"id":"f31","name":"Friend 31","status":"online"},)"));
        _social()._handle(list.arg(without));
        QVERIFY(!_find(QStringLiteral("Friend_f31")));
        // f32 followed f31 in the list and has moved up into its place.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Friend_f32"));
    }

    // A long new list shows its first rows in the frame it came in and
    // the others over the next frames, in their places; a sync meanwhile
    // keeps what was built.
    void long_list_builds_over_frames()
    {
        _start_online();
        QString friends;
        QStringList expected;
        // The expected names are built in the same loop, so any part of the finished list can be
        // compared in order.
        for (int i = 0; i < 100; ++i) {
            friends += QStringLiteral(R"({"id":"f%1","name":"Friend %1","status":"online"},)").arg(i);
            expected << QStringLiteral("Friend_f%1").arg(i);
        }
        friends.chop(1);
        const QString list = QStringLiteral(R"({"op":"friends","friends":[%1],"incoming":[],"outgoing":[]})");
        _social()._handle(list.arg(friends));
        // No frame has passed since the list came in, so this is the first share. It must be
        // neither empty nor complete, and it must be the top of the list.
        const QStringList first = _row_names();
        QVERIFY(!first.isEmpty());
        QVERIFY(first.size() < 100);
        QCOMPARE(first, expected.mid(0, first.size()));
        QPointer<QWidget> early = _find(QStringLiteral("Friend_f0"));
        _advance(1.0 / 60.0);
        QVERIFY(_row_names().size() > first.size());
        // The same list in the middle of building must neither start over nor drop the rest: f0
        // keeps its widget, and all 100 rows are there in the end.
        _social()._handle(list.arg(friends));
        QVERIFY(early);
        _advance(0.5);
        QCOMPARE(_row_names(), expected);
        QVERIFY(early);
        QCOMPARE(_find(QStringLiteral("Rows"))->layout()->count(), 101); // the title and the rows, no stand-ins
    }

    // A kept row's presence line still counts the minutes.
    void kept_rows_follow_the_time()
    {
        // Set before the window opens so that presence times count from a known instant. "since"
        // lies 300000 ms earlier, which is 5 minutes; the few frames spent connecting don't reach
        // the next one.
        _rig->clock().set_unix_time_ms(1768478400000);
        _start_online();
        const char* list = R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game",
                               "since":1768478100000}],"incoming":[],"outgoing":[]})";
        _receive(list);
        QPointer<QLabel> status = _panel()->findChild<QLabel*>(QStringLiteral("Status"));
        const QString before = status->text();
        QVERIFY2(before.endsWith(QLatin1String("5 min")), qPrintable(before));
        // 3600 frames of 1/60 s, one minute on the rig's clock.
        _advance(60.0);
        // The record is the same to the letter, so the row is kept, and only its status line has
        // to be refreshed.
        _receive(list);
        QVERIFY(status);
        QVERIFY2(status->text().endsWith(QLatin1String("6 min")), qPrintable(status->text()));
        // The tooltip shows the same line (escaped, as every outside text
        // in a tooltip is), and so does the accessible description.
        auto* button = _find<QPushButton>(QStringLiteral("Friend_a"));
        QCOMPARE(button->toolTip(), Qt::convertFromPlainText(status->text(), Qt::WhiteSpaceNormal));
        QCOMPARE(button->accessibleDescription(), status->text());
    }

    // A message that arrives adds one bubble to the thread shown; a history
    // with another beginning renders the thread afresh.
    void thread_grows_at_its_end()
    {
        _start_online();
        _receive(R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"},
                     {"id":"b","name":"Tobin","status":"online"}],"incoming":[],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("a"));
        auto* messages = _find(QStringLiteral("Messages"));
        // Both helpers search anew on each call, since bubbles come and go between the checks.
        const auto bubbles = [messages] { return messages->findChildren<QWidget*>(QStringLiteral("Bubble")); };
        const auto texts = [messages] {
            QStringList shown;
            for (QLabel* label : messages->findChildren<QLabel*>())
                shown << label->text();
            return shown;
        };
        // The hint is a label among the messages, so the first message has to remove it, as the
        // next check shows.
        QCOMPARE(texts(), QStringList{QStringLiteral("No messages yet. Say hi!")});
        _receive(R"({"op":"dm","with":"a","message":{"from":"a","text":"one","at":1768478400000}})");
        QCOMPARE(texts(), (QStringList{QStringLiteral("one"), QStringLiteral("13:00")}));
        // value(0) gives null for an empty list where an index would assert; the QPointer then
        // shows whether this bubble survives.
        QPointer<QWidget> first = bubbles().value(0);
        _receive(R"({"op":"dm","with":"a","message":{"from":"7","text":"two","at":1768478460000}})");
        QCOMPARE(bubbles().size(), 2);
        QVERIFY(first && bubbles().contains(first.data()));
        // The same history again keeps the bubbles.
        _receive(R"({"op":"history","with":"a","messages":[{"from":"a","text":"one","at":1768478400000},
                     {"from":"7","text":"two","at":1768478460000}]})");
        QVERIFY(first && bubbles().contains(first.data()));
        // A history with another beginning (older messages came in).
        _receive(R"({"op":"history","with":"a","messages":[{"from":"a","text":"zero","at":1768478340000},
                     {"from":"a","text":"one","at":1768478400000},{"from":"7","text":"two","at":1768478460000}]})");
        // The thread now begins with "zero" instead of "one", so it isn't a continuation of what
        // is shown and the old bubbles are replaced.
        QVERIFY(!first);
        // Each message is a text and its time; "zero" was sent 60000 ms before 13:00, hence 12:59.
        QCOMPARE(texts(), (QStringList{QStringLiteral("zero"), QStringLiteral("12:59"), QStringLiteral("one"),
                                       QStringLiteral("13:00"), QStringLiteral("two"), QStringLiteral("13:01")}));
        // Another chat shows its own thread; coming back shows this one whole.
        _find<QPushButton>(QStringLiteral("BackToList"))->click();
        _panel()->open_chat(QStringLiteral("b"));
        QCOMPARE(texts(), QStringList{QStringLiteral("No messages yet. Say hi!")});
        // Chat "b" is open, so this message goes only into the cached thread of "a" and shows as
        // the fourth bubble once that chat is opened again.
        _receive(R"({"op":"dm","with":"a","message":{"from":"a","text":"three","at":1768478520000}})");
        _find<QPushButton>(QStringLiteral("BackToList"))->click();
        _panel()->open_chat(QStringLiteral("a"));
        QCOMPARE(bubbles().size(), 4);
        QCOMPARE(texts().constLast(), QStringLiteral("13:02"));
    }

    // After rendering, the thread shows its end, also once the bubbles took
    // their heights; a player who scrolled up is left there until the next
    // message.
    void thread_shows_its_end()
    {
        _start_online();
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"}],"incoming":[],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("a"));
        QString messages;
        // Odd numbers are the player's own messages, even ones the friend's. The text is long so
        // that it wraps and the bubbles' heights are settled only by the layout.
        for (int i = 0; i < 30; ++i)
            messages +=
                QStringLiteral(
                    R"({"from":"%1","text":"Message %2, long enough to wrap over two lines of the bubble","at":1768478400000},)")
                    .arg(i % 2 ? QStringLiteral("7") : QStringLiteral("a"))
                    .arg(i);
        messages.chop(1);
        _social()._handle(QStringLiteral(R"({"op":"history","with":"a","messages":[%1]})").arg(messages));
        QScrollBar* bar = nullptr;
        for (auto* scroll : _panel()->findChildren<QScrollArea*>())
            if (scroll->widget() == _find(QStringLiteral("Messages")))
                bar = scroll->verticalScrollBar();
        // Frames, then the layout, then frames again: the range grows once the bubbles have their
        // heights, and the view has to follow to the new end.
        _advance(0.1);
        QCoreApplication::sendPostedEvents();
        _advance(0.1);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        const int reading = bar->maximum() / 2;
        bar->setValue(reading);
        // A lower panel shows less of the thread, so the range grows by itself. Only a view that
        // stood at the end may follow it; this one stands in the middle.
        _panel()->resize(_panel()->width(), _panel()->height() - 40); // the range grows
        QCoreApplication::sendPostedEvents();
        QCOMPARE(bar->value(), reading);
        QVERIFY(bar->value() < bar->maximum());
    }

    // A long thread opens at its end within one frame; the earlier messages
    // follow a batch per frame, in order, and a reader further up keeps
    // their place while they come in.
    void long_thread_builds_over_frames()
    {
        // Counts batches frame by frame: one comes with the history itself, another with each
        // tick. The numbers are taken from BUBBLES_PER_FRAME so that the batch size can change.
        _start_online();
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"}],"incoming":[],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("a"));
        const auto history = [](int count, const QString& word) {
            QString messages;
            for (int i = 0; i < count; ++i)
                messages += QStringLiteral(R"({"from":"a","text":"%1 %2","at":1768478400000},)").arg(word).arg(i);
            messages.chop(1);
            return QStringLiteral(R"({"op":"history","with":"a","messages":[%1]})").arg(messages);
        };
        auto* messages = _find(QStringLiteral("Messages"));
        // Reads from top to bottom through the layout, because earlier messages are inserted above
        // later ones and the child order would give the order of creation. findChild() without a
        // name returns a bubble's first label, its text.
        const auto first_texts = [messages] {
            QStringList shown;
            QLayout* column = messages->layout();
            for (int i = 0; i < column->count(); ++i)
                if (auto* bubble = column->itemAt(i)->widget();
                    bubble && bubble->objectName() == QLatin1String("Bubble"))
                    shown << bubble->findChild<QLabel*>()->text();
            return shown;
        };
        _social()._handle(history(100, QStringLiteral("Message")));
        // The newest batch is built first: messages 100 - BUBBLES_PER_FRAME to 99.
        QCOMPARE(first_texts().size(), int(window::BUBBLES_PER_FRAME));
        QCOMPARE(first_texts().constFirst(), QStringLiteral("Message %1").arg(100 - window::BUBBLES_PER_FRAME));
        QCOMPARE(first_texts().constLast(), QStringLiteral("Message 99"));
        // A reader scrolled up keeps the message they read in its place.
        QScrollBar* bar = nullptr;
        for (auto* scroll : _panel()->findChildren<QScrollArea*>())
            if (scroll->widget() == messages)
                bar = scroll->verticalScrollBar();
        _advance(1.0 / 60.0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(first_texts().size(), int(2 * window::BUBBLES_PER_FRAME));
        // Away from the end, so the view must hold its place instead of following the end.
        bar->setValue(bar->maximum() / 2);
        // "Message 80" has to exist after two batches, so BUBBLES_PER_FRAME must be at least 10
        // for this lookup.
        QLabel* read = nullptr;
        for (QLabel* label : messages->findChildren<QLabel*>())
            if (label->text() == QLatin1String("Message 80"))
                read = label;
        QVERIFY(read);
        // The label's position in the content less the scroll value. When bubbles come in above,
        // both must grow by the same amount for the reader to see no jump.
        const auto place = [&] { return read->mapTo(messages, QPoint()).y() - bar->value(); };
        const int before = place();
        _advance(1.0 / 60.0);
        // Checked directly after the tick, so the place is right within the same frame and not
        // corrected later.
        QCOMPARE(place(), before);
        _advance(0.2);
        const QStringList all = first_texts();
        QCOMPARE(all.size(), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(all.at(i), QStringLiteral("Message %1").arg(i));
        QCOMPARE(place(), before);

        // Another thread replaces it half-way: the old batches stop.
        _social()._handle(history(100, QStringLiteral("Other")));
        _advance(1.0 / 60.0);
        // "Other" is only partly built here. Exactly 40 texts starting with "Third 0" show that
        // none of its remaining batches was added afterwards.
        _social()._handle(history(40, QStringLiteral("Third")));
        _advance(0.2);
        QCOMPARE(first_texts().size(), 40);
        QCOMPARE(first_texts().constFirst(), QStringLiteral("Third 0"));
    }

    // In a chat, where the connection line is out of sight, a notice shows
    // under the friend's name for the same 6 s.
    // Messages that keep coming: the cached thread keeps the newest that a
    // history holds.
    void thread_keeps_its_newest()
    {
        _start_online();
        // Five more than the cache holds: m0 to m4 are dropped and m5 is the oldest left.
        const int count = social::Social::HISTORY_MAX_MESSAGES + 5;
        for (int i = 0; i < count; ++i)
            _receive(
                qPrintable(QStringLiteral(R"({"op":"dm","with":"b","message":{"from":"b","text":"m%1"}})").arg(i)));
        // Friend "b" is in no list and no chat is open, yet the thread is cached.
        const QJsonArray thread = _panel()->threads().value(QStringLiteral("b"));
        QCOMPARE(thread.size(), social::Social::HISTORY_MAX_MESSAGES);
        QCOMPARE(thread.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("m5"));
        QCOMPARE(thread.last().toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("m%1").arg(count - 1));
        // They all came in one frame: one chime.
        QCOMPARE(_sounds(), QStringList{QStringLiteral("WINDOW_OP")});
        // One tick starts a new frame, and the next message may sound again.
        _advance(1.0 / 60.0);
        _receive(R"({"op":"dm","with":"b","message":{"from":"b","text":"later"}})");
        QCOMPARE(_sounds(), (QStringList{QStringLiteral("WINDOW_OP"), QStringLiteral("WINDOW_OP")}));
    }

    void notice_in_a_chat()
    {
        _start_online();
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"}],"incoming":[],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("a"));
        // The label is found by the text it has now; the pointer is kept because the notice
        // replaces the text in that same label.
        QLabel* line = nullptr;
        for (QLabel* label : _find(QStringLiteral("Chat"))->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Online \u00b7 In the launcher"))
                line = label;
        QVERIFY(line);
        // An error's message is shown the way a notice is.
        _receive(R"({"op":"error","reason":"no_room","message":"Open a room in the game first."})");
        QCOMPARE(line->text(), QStringLiteral("Open a room in the game first."));
        QCOMPARE(line->palette().color(QPalette::WindowText), native_ui::GOLD);
        // 354 frames, just under 6 s; 12 more make 6.1 s and bring the presence line back.
        _advance(5.9);
        QCOMPARE(line->text(), QStringLiteral("Open a room in the game first."));
        _advance(0.2);
        QCOMPARE(line->text(), QStringLiteral("Online \u00b7 In the launcher"));
        QCOMPARE(_line(), QStringLiteral("Connected \u00b7 1 friends"));
    }

    void removing_after_the_popup()
    {
        _start_online();
        _receive(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"online"}],"incoming":[],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("a"));
        // This only asks: the request goes out after the popup's own Remove button is pressed.
        _find<QPushButton>(QStringLiteral("RemoveFriend"))->click();
        QWidget* popup = _shell().notice;
        QVERIFY(popup);
        QCOMPARE(popup->findChild<QLabel*>(QStringLiteral("Title"))->text(), QStringLiteral("Remove friend?"));
        QPushButton* remove = nullptr;
        for (QPushButton* button : popup->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Remove"))
                remove = button;
        QVERIFY(remove);
        remove->click();
        _rig->clock().tick(1.0 / 60.0);
        QVERIFY(_sent(QStringLiteral("friend_remove")));
        QCOMPARE(_social_server->received_op(QStringLiteral("friend_remove"))
                     .constFirst()
                     .value(QStringLiteral("id"))
                     .toString(),
                 QStringLiteral("a"));
        // The chat closes without a new friend list, as none was sent here.
        QCOMPARE(_panel()->chat_with(), QString());
    }

    // Everything of an account goes with its sign-out. Player A chats with a
    // friend, A's account ends, B signs in on the same launcher and opens
    // the friend they share: nothing of A shows, before B's history arrives
    // or without it.
    void an_account_switch_leaves_nothing_of_the_previous_player_data()
    {
        // Both ways an account can end must clear the same things, so the whole test runs once for
        // each.
        QTest::addColumn<QString>("ending");
        QTest::newRow("the player signs out") << "sign out";
        QTest::newRow("the login expired") << "expired";
    }
    void an_account_switch_leaves_nothing_of_the_previous_player()
    {
        QFETCH(QString, ending);
        _start_online();
        _receive(R"({"op":"friends","friends":[{"id":"9","name":"Bo","status":"online","unread":2}],)"
                 R"("incoming":[{"id":"5","name":"Cy"}],"outgoing":[]})");
        _panel()->open_chat(QStringLiteral("9"));
        // Every text of the first player ends up in a different place: the thread and its cache,
        // the input field, the notice. All of them contain "of A", which the search near the end
        // relies on.
        _receive(R"({"op":"history","with":"9","messages":[{"from":"9","text":"secret of A and Bo","at":1}]})");
        _receive(R"({"op":"dm","with":"9","message":{"from":"7","text":"answer of A","at":2}})");
        auto* messages = _find(QStringLiteral("Messages"));
        QCOMPARE(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).size(), 2);
        _find<QLineEdit>(QStringLiteral("MessageField"))->setText(QStringLiteral("draft of A"));
        _receive(R"({"op":"notice","message":"notice of A"})");

        if (ending == QLatin1String("sign out")) {
            _shell()._sign_out();
        } else {
            // On expiry the stored account is cleared first and the shell is then told. In the
            // other case _sign_out() does everything.
            account::clear();
            _shell()._on_signed_out(QStringLiteral("link"), QStringLiteral("Your Discord login expired."));
        }
        // Checked straight after the sign-out with no frame in between, so the old data may not
        // linger even for a moment.
        QVERIFY(_panel()->threads().isEmpty());
        QCOMPARE(_panel()->chat_with(), QString());
        QVERIFY(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).isEmpty());
        // The draft needs its own check, because the search below looks at labels only.
        QVERIFY(_find<QLineEdit>(QStringLiteral("MessageField"))->text().isEmpty());
        QVERIFY(_social().friends().isEmpty());
        QVERIFY(_social().incoming().isEmpty());
        QCOMPARE(_social().unread_total(), 0);
        QVERIFY(_social().me().isEmpty());
        // The two unread messages are gone from the button too; it shows the bare word.
        QCOMPARE(_find<QPushButton>(QStringLiteral("FriendsButton"))->text(), QStringLiteral("Friends"));
        QVERIFY(_line() != QLatin1String("notice of A"));

        // B signs in; the social service starts with B's session.
        account::save(QStringLiteral("session-of-bea"), QStringLiteral("Bea"));
        // Emitted by hand in place of a finished sign-in; it is what makes the social service
        // start again with the stored session.
        Q_EMIT _shell().account->profile_changed(QJsonObject{});
        QVERIFY(test_support::run_frames_with_io(_rig->clock(), [&] {
            // The server still holds the first player's hello, so only the last one tells whether
            // the new session has arrived.
            const auto hellos = _social_server->received_op(QStringLiteral("hello"));
            return !hellos.isEmpty()
                   && hellos.constLast().value(QStringLiteral("session")) == QLatin1String("session-of-bea");
        }));
        _receive(R"({"op":"welcome","id":"8"})");
        _receive(
            R"({"op":"friends","friends":[{"id":"9","name":"Bo","status":"online"}],"incoming":[],"outgoing":[]})");
        // Opened before any history for this player, so whatever shows now could come only from
        // the launcher's own memory.
        _panel()->open_chat(QStringLiteral("9"));
        QCOMPARE(_panel()->chat_with(), QStringLiteral("9"));
        QVERIFY(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).isEmpty());
        QStringList shown;
        for (QLabel* label : _panel()->findChildren<QLabel*>())
            if (label->isVisibleTo(_panel()))
                shown << label->text();
        // One search for the shared ending covers the message, the answer and the notice, and the
        // failure prints what was found.
        QVERIFY2(!shown.join(u'|').contains(QLatin1String("of A")), qPrintable(shown.join(u'|')));
        QVERIFY(!shown.join(u'|').contains(QLatin1String("secret of A")));
        QVERIFY(shown.contains(QStringLiteral("No messages yet. Say hi!")));
        // B's own history, when it comes, is what the thread shows.
        _receive(R"({"op":"history","with":"9","messages":[{"from":"8","text":"B here","at":3}]})");
        QCOMPARE(messages->findChildren<QWidget*>(QStringLiteral("Bubble")).size(), 1);
    }
};

// The data functions run their test once per row, each time with init() and cleanup() around it.
// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file, so its
// generated code has to be compiled here.
QTEST_MAIN(TestFriendsPanel)
#include "test_friends_panel.moc"

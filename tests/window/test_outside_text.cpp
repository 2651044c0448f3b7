// Texts from outside the launcher (the server's documents and replies, a
// friend's name, presence and messages) in every widget of the window that
// shows them: the same characters as plain text, no markup read and no
// picture loaded, at most so many characters, in the widget's text, its
// tooltip and its accessible name and description; and the window keeps
// its size.
#include "window/carousel.h"
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/outside_text.h"
#include "window/player_text.h"
#include "window/shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/social.h"
#include "runtime/frame_clock.h"
#include "support/test_support.h"
#include "support/window_rig.h"
#include "support/ws_fixture.h"

#include <QAccessible>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace {

// The id of the one friend that _friend() adds. It is also part of the name of that friend's row
// button, Friend_12, and the `with` and `from` of the test message, so the lookups and the
// messages have to keep sharing it.
const QString FRIEND = QStringLiteral("12");

// The three hostile texts, by row name.
QString _hostile(const QString& kind)
{
    // /dev/zero has no end, so a widget that tried to read this picture would never reach the end
    // of the file.
    if (kind == QLatin1String("picture"))
        return QStringLiteral("<img src=\"file:///dev/zero\">");
    // A widget that read this as markup would show the single character x instead of all eight.
    if (kind == QLatin1String("bold"))
        return QStringLiteral("<b>x</b>");
    // Every other kind, "long word" among the rows, ends here: 100000 letters with no space, so
    // only a cut or a break inside the word can keep a widget narrow.
    return QString(100000, QLatin1Char('w'));
}

// What Qt shows for a tooltip: rich text when it looks like markup. The
// document is only parsed, never laid out, so no picture in it is loaded
// here; `picture` tells whether showing it would load one.
struct ToolTipShown {
    QString text;
    bool picture = false;
};
// Turns a tooltip back into the characters a reader sees. A tip that doesn't look like markup
// comes back unchanged; one whose text was escaped is parsed as HTML and gives its original
// characters again, so a widget may escape its tooltip and still pass.
ToolTipShown _tool_tip_shown(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return {tip, false};
    QTextDocument document;
    document.setHtml(tip);
    ToolTipShown shown{document.toPlainText(), false};
    // A picture can stand in any paragraph, so every fragment of every block is looked at, and one
    // image format is enough to set the flag for good.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            shown.picture = shown.picture || it.fragment().charFormat().isImageFormat();
    }
    return shown;
}

// Asks Qt's accessibility layer, as a screen reader would, instead of reading the widget's own
// properties. The interface stays in Qt's cache and must not be deleted here. Without one, the
// marker text makes the caller's comparison fail with a readable reason.
QString _accessible(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(kind) : QStringLiteral("(no accessible interface)");
}

// The whole text, or, past `limit` characters, its first `limit` and "…".
QString _expected(const QString& whole, int limit)
{
    // A text of exactly `limit` characters stays whole. With a limit of 3, "abc" is expected as it
    // is and "abcd" as "abc" plus the mark, so a cut text is longer than the limit by the length
    // of the mark.
    return whole.size() <= limit ? whole : whole.left(limit) + window::CUT_MARK;
}

QString _json(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

// Each row starts a fresh window, puts one hostile text in by the way the server's data would take
// (a message given to the social service, the `info` document, or a signal) and then compares what
// the widgets show. _expected() is the common yardstick: the checks differ in the limit they pass
// and in the widget they look at.
class TestOutsideText : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::WsFixture> _social_server;
    // Holds the window under test. It exists from init() to cleanup(), and the accessors below
    // dereference it without a check, so they work only in between.
    std::unique_ptr<test_support::WindowRig> _rig;

    window::Shell& _shell() { return _rig->shell(); }
    social::Social& _social() { return *_shell().social; }
    window::FriendsPanel* _panel() { return _rig->find<window::FriendsPanel>(QStringLiteral("FriendsPanel")); }
    QWidget* _root() { return _rig->root(); }
    // Moves the frame clock by hand, a sixtieth of a second per tick, so what the window does on a
    // frame happens here at a known point and doesn't depend on real time.
    void _frames(int count)
    {
        for (int i = 0; i < count; ++i)
            _rig->clock().tick(1.0 / 60.0);
    }

    // A signed-in window whose social service counts as welcomed, with the
    // friends panel shown.
    void _start_signed_in()
    {
        // The session has to be stored before the rig starts, for the window to find it as it
        // comes up.
        account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla"));
        _rig->start();
        // Qt counts a widget as visible only when its ancestors are shown too, so the check on the
        // panel below needs the window itself on screen.
        _rig->main_window().window()->show();
        // The welcome goes straight into the message handler, so no connection has to be made or
        // waited for.
        _social()._handle(QStringLiteral(R"({"op":"welcome","id":"7"})"));
        _shell().toggle_friends();
        QVERIFY(_panel()->isVisible());
    }
    // Gives the social service a friends list with one record. `fields` are laid over the
    // defaults: passing a name replaces Bob, passing a status adds one.
    void _friend(const QJsonObject& fields)
    {
        QJsonObject record{{QStringLiteral("id"), FRIEND}, {QStringLiteral("name"), QStringLiteral("Bob")}};
        // insert() replaces the value of a key that is already there, which is what lets a row put
        // its own name over the default.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            record.insert(it.key(), it.value());
        _social()._handle(_json(
            {{QStringLiteral("op"), QStringLiteral("friends")}, {QStringLiteral("friends"), QJsonArray{record}}}));
        // Two frames pass before the callers look for the friend's row.
        _frames(2);
    }
    QPushButton* _friend_button() { return _rig->find<QPushButton>(QStringLiteral("Friend_") + FRIEND); }
    // Gives null when no popup is open; _check_label() and _check_fits() both begin by failing on
    // null.
    QLabel* _popup_text()
    {
        return _shell().notice ? _shell().notice->findChild<QLabel*>(QStringLiteral("Text")) : nullptr;
    }

    // The plain text a label shows, and its accessible name.
    void _check_label(QLabel* label, const QString& whole, int limit)
    {
        QVERIFY(label);
        // A label's text() returns the same string whether or not it is drawn as markup, so the
        // comparison below can't tell the two apart. The format can: Qt's default, AutoText, would
        // draw the bold row as a bold x.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), _expected(whole, limit));
        QCOMPARE(_accessible(label, QAccessible::Name), _expected(whole, limit));
    }
    // What a tooltip shows, whether showing it would load a picture, and
    // the accessible description it gives.
    void _check_tool_tip(QWidget* widget, const QString& whole)
    {
        QVERIFY(widget);
        const ToolTipShown shown = _tool_tip_shown(widget->toolTip());
        // Checked before the text, so that a picture is reported as such and not as a puzzling
        // difference between two strings.
        QVERIFY2(!shown.picture, "the tooltip would load a picture");
        QCOMPARE(shown.text, _expected(whole, window::LINE_MAX_CHARS));
        // The description is held to the plain characters, so the entities of an escaped tooltip
        // may not turn up in it.
        QCOMPARE(_accessible(widget, QAccessible::Description), _expected(whole, window::LINE_MAX_CHARS));
    }
    // However long the text, the window keeps its size and the widget fits in it.
    void _check_fits(QWidget* widget)
    {
        QVERIFY(widget);
        // Layout changes reach Qt as posted events. Without handling them first, the sizes below
        // would be those from before the long text arrived.
        QCoreApplication::processEvents();
        _frames(1);
        QCOMPARE(_rig->main_window().window()->size(), QSize(1280, 720));
        // Only the width is bounded here. A wrapped text may grow downwards, as long as the
        // window's own size, checked above, stays the same.
        QVERIFY2(widget->width() <= _root()->width(), qPrintable(QStringLiteral("%1 px wide").arg(widget->width())));
    }

private Q_SLOTS:
    void init()
    {
        // Runs before every row, so no row sees the friends, popups or documents of the one
        // before. The server's address is put in place before the rig is built, so the window has
        // it from its start.
        _social_server = std::make_unique<test_support::WsFixture>();
        api::base_override = _social_server->http_base();
        _rig = std::make_unique<test_support::WindowRig>();
    }
    void cleanup()
    {
        // The window goes first, while the server it may be connected to still exists.
        _rig.reset();
        _social_server.reset();
    }

    // Sixteen places times three texts make 48 rows, named like "slide title: bold". A place added
    // here needs its own branch in the test below, or its rows end at the closing QFAIL.
    void shown_as_plain_text_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("text");
        const QStringList places{
            QStringLiteral("slide title"),     QStringLiteral("slide caption"),   QStringLiteral("news title"),
            QStringLiteral("friend name"),     QStringLiteral("friend activity"), QStringLiteral("friend detail"),
            QStringLiteral("request name"),    QStringLiteral("chat header"),     QStringLiteral("message"),
            QStringLiteral("notice"),          QStringLiteral("ban message"),     QStringLiteral("invite name"),
            QStringLiteral("remove popup"),    QStringLiteral("status line"),     QStringLiteral("region name"),
            QStringLiteral("release version"),
        };
        for (const QString& place : places) {
            for (const char* kind : {"picture", "bold", "long word"})
                QTest::newRow(qPrintable(place + QStringLiteral(": ") + QLatin1String(kind)))
                    << place << _hostile(QLatin1String(kind));
        }
    }
    void shown_as_plain_text()
    {
        QFETCH(QString, place);
        QFETCH(QString, text);
        _start_signed_in();
        const int line = window::LINE_MAX_CHARS;

        // Slides and news go through the same widgets and differ in the key of the document they
        // come from, so one branch serves both.
        if (place.startsWith(QLatin1String("slide")) || place == QLatin1String("news title")) {
            const bool caption = place == QLatin1String("slide caption");
            const QJsonObject slide = place == QLatin1String("news title")
                                          ? QJsonObject{{QStringLiteral("title"), text}}
                                          : QJsonObject{
                                              {caption ? QStringLiteral("caption") : QStringLiteral("title"), text}};
            // A second entry gives the carousel two dots, which the count further down relies on.
            const QJsonObject second{{QStringLiteral("title"), QStringLiteral("Second")}};
            _shell().info = place == QLatin1String("news title")
                                ? QJsonObject{{QStringLiteral("news"), QJsonArray{slide, second}}}
                                : QJsonObject{{QStringLiteral("slides"), QJsonArray{slide, second}}};
            // Assigning `info` directly tells nobody, so the rebuild has to be asked for by hand,
            // after the document is in place.
            Q_EMIT _shell().slides_rebuild_needed();
            // The caption is in a text view and not in a label, so it has a check of its own: the
            // longer limit for running text, and no label format to look at.
            if (caption) {
                auto* view = _rig->find<QPlainTextEdit>(QStringLiteral("Text"));
                QCOMPARE(view->toPlainText(), _expected(text, window::TEXT_MAX_CHARS));
                _check_fits(view);
                return;
            }
            auto* title = _rig->find<QLabel>(QStringLiteral("Title"));
            _check_label(title, text, line);
            _check_fits(title);
            // The first dot stands for the slide: its tooltip is the title.
            QWidget* dots = _rig->find(QStringLiteral("Dots"));
            // Direct children only, so that a widget nested inside a dot would not be counted as a
            // dot.
            const QList<QWidget*> all = dots->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            QCOMPARE(all.size(), 2);
            _check_tool_tip(all.first(), text);
            QCOMPARE(_accessible(all.first(), QAccessible::Name), _expected(text, line));
            return;
        }
        if (place.startsWith(QLatin1String("friend"))) {
            QJsonObject fields;
            if (place == QLatin1String("friend name"))
                fields = {{QStringLiteral("name"), text}};
            else
                fields = {
                    {QStringLiteral("status"), QStringLiteral("in_game")},
                    {place == QLatin1String("friend activity") ? QStringLiteral("activity") : QStringLiteral("detail"),
                     text}};
            _friend(fields);
            QPushButton* button = _friend_button();
            QVERIFY(button);
            if (place == QLatin1String("friend name")) {
                // The row has several labels; the name is expected to be the first of them.
                const QList<QLabel*> labels = button->findChildren<QLabel*>();
                QVERIFY(!labels.isEmpty());
                _check_label(labels.first(), text, line);
                QCOMPARE(_accessible(button, QAccessible::Name), _expected(text, line));
            } else {
                // The row shows a sentence built from the whole record, not the bare text. The
                // expected value is built by the same function, so the limit applies to the
                // sentence, with the words around the text counted in.
                const QString presence = social::status_text(_social().friend_record(FRIEND), _shell().clock);
                QVERIFY(presence.contains(text));
                // Looked up inside the button, because the action bar has a label called Status as
                // well.
                _check_label(button->findChild<QLabel*>(QStringLiteral("Status")), presence, line);
                _check_tool_tip(button, presence);
            }
            _check_fits(button);
            return;
        }
        if (place == QLatin1String("request name")) {
            _social()._handle(
                _json({{QStringLiteral("op"), QStringLiteral("friends")},
                       {QStringLiteral("incoming"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("5")},
                                                                           {QStringLiteral("name"), text}}}}}));
            _frames(2);
            QLabel* name = nullptr;
            // The label has no name of its own to search by, so it is found by its first eight
            // characters. A cut keeps the beginning, so the long word is found too. If nothing
            // matches, `name` stays null and the check after the loop fails.
            for (QLabel* label : _rig->find(QStringLiteral("Rows"))->findChildren<QLabel*>())
                if (label->text().startsWith(text.left(8)))
                    name = label;
            _check_label(name, text, line);
            _check_fits(name);
            return;
        }
        // These three need the same start: a friend in the list and the chat with that friend
        // open.
        if (place == QLatin1String("chat header") || place == QLatin1String("message")
            || place == QLatin1String("remove popup")) {
            const bool header = place == QLatin1String("chat header");
            _friend({{QStringLiteral("name"), header || place == QLatin1String("remove popup") ? text : QString()}});
            _panel()->open_chat(FRIEND);
            if (header) {
                QLabel* name = nullptr;
                for (QLabel* label : _rig->find(QStringLiteral("Chat"))->findChildren<QLabel*>())
                    if (label->text().startsWith(text.left(8)))
                        name = label;
                _check_label(name, text, line);
                _check_fits(name);
                return;
            }
            if (place == QLatin1String("remove popup")) {
                // The call names no friend, so the chat opened above has to come first.
                _panel()->_ask_remove();
                // Two limits apply: the name is cut to the few characters a sentence quotes, and
                // only then does the whole sentence count against the longer limit.
                _check_label(_popup_text(),
                             QStringLiteral("Remove %1 from your friends? Your messages are kept if you add each "
                                            "other again.")
                                 .arg(_expected(text, player_text::SENTENCE_NAME_CHARS)),
                             window::TEXT_MAX_CHARS);
                _check_fits(_popup_text());
                return;
            }
            _social()._handle(_json({{QStringLiteral("op"), QStringLiteral("dm")},
                                     {QStringLiteral("with"), FRIEND},
                                     {QStringLiteral("message"),
                                      QJsonObject{{QStringLiteral("from"), FRIEND}, {QStringLiteral("text"), text}}}}));
            // Searched within the message list, once the message has arrived in the open chat.
            QWidget* bubble = _rig->find(QStringLiteral("Messages"))->findChild<QWidget*>(QStringLiteral("Bubble"));
            QVERIFY(bubble);
            _check_label(bubble->findChild<QLabel*>(), text, window::TEXT_MAX_CHARS);
            _check_fits(bubble);
            return;
        }
        if (place == QLatin1String("notice")) {
            _social()._handle(
                _json({{QStringLiteral("op"), QStringLiteral("notice")}, {QStringLiteral("message"), text}}));
            // The service keeps the first 300 characters of a notice.
            auto* connection = _rig->find<QLabel>(QStringLiteral("Connection"));
            // The text is cut twice. The service keeps 300 of the 100000 letters without a mark,
            // and the label then cuts those to a line, with the mark if they are still too long.
            _check_label(connection, text.left(social::Social::NOTICE_MAX_CHARS), line);
            _check_fits(connection);
            return;
        }
        if (place == QLatin1String("ban message")) {
            // Emitting the signal reaches the popup without a server that would have to refuse the
            // connection.
            Q_EMIT _social().refused(QStringLiteral("banned"), text);
            _check_label(_popup_text(), text, window::TEXT_MAX_CHARS);
            _check_fits(_popup_text());
            return;
        }
        if (place == QLatin1String("invite name")) {
            // The room gives its players but no capacity, and the expected sentence says 1/2: a
            // missing capacity counts as two.
            Q_EMIT _social().invite_received(QJsonObject{{QStringLiteral("name"), text}},
                                             QJsonObject{{QStringLiteral("players"), 1}});
            // A sentence quotes the first few characters of a name.
            _check_label(_popup_text(),
                         _expected(text, player_text::SENTENCE_NAME_CHARS)
                             + QStringLiteral(" invited you to their room (1/2 players)."),
                         window::TEXT_MAX_CHARS);
            _check_fits(_popup_text());
            return;
        }
        if (place == QLatin1String("status line")) {
            // A download ticket's `error`, a sign-in's message and a failed
            // launcher update's reason reach the action bar's status line as
            // toasts.
            _shell()._toast(text);
            auto* status = _rig->find<QLabel>(QStringLiteral("Status"));
            _check_label(status, text, line);
            _check_fits(status);
            return;
        }
        if (place == QLatin1String("region name")) {
            _shell().info = QJsonObject{
                {QStringLiteral("regions"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("eu")},
                                                                   {QStringLiteral("name"), text}}}}};
            _shell()._show_page(QStringLiteral("settings"));
            auto* region = _rig->find<QComboBox>(QStringLiteral("Region"));
            QVERIFY(region);
            // A combo box normally sizes itself by its entries, so an uncut region name would push
            // the page wider. That is why its width is checked as well as its text.
            QCOMPARE(region->itemText(0), _expected(text, line));
            _check_fits(region);
            return;
        }
        if (place == QLatin1String("release version")) {
            _shell().info = QJsonObject{
                {QStringLiteral("channels"),
                 QJsonObject{{QStringLiteral("stable"), QJsonObject{{QStringLiteral("version"), text}}}}}};
            Q_EMIT _shell().versions_refresh_needed();
            auto* choice = _rig->find<QComboBox>(QStringLiteral("VersionSelect"));
            QVERIFY(choice);
            // The limit is on the whole entry, so for the long word the cut takes the closing
            // bracket away too.
            QCOMPARE(choice->itemText(0), _expected(QStringLiteral("Stable (v%1)").arg(text), line));
            _check_fits(choice);
            return;
        }
        QFAIL("no such place");
    }

    // A word longer than a line breaks: the label takes more lines, never
    // more width, and keeps the whole text.
    void long_words_break_within_their_label()
    {
        // As long as a line's text may be and made of a wide letter, so it needs far more than the
        // 200 pixels it is given below.
        const QString word(window::LINE_MAX_CHARS, QLatin1Char('W'));
        window::WrappingLabel label(word);
        const int line = label.fontMetrics().height();
        // The minimum width must not follow the longest word, or a layout would widen the window
        // to make room for it.
        QVERIFY(label.minimumSizeHint().width() < 200);
        QVERIFY2(label.heightForWidth(200) > 10 * line, qPrintable(QString::number(label.heightForWidth(200))));
        // Half the width has to cost more height, which shows that the word is really broken to
        // the width it is given.
        QCOMPARE(label.heightForWidth(200) > label.heightForWidth(400), true);
        QCOMPARE(label.text(), word);
        // Words that fit wrap at their spaces as before: two short words in
        // a line's width take one line.
        label.setText(QStringLiteral("two words"));
        QCOMPARE(label.heightForWidth(400), label.heightForWidth(2000));
    }

    // Counts from the server on the friend's row and on the friends button:
    // a count past what anyone reads is capped.
    void counts_data()
    {
        // 99 is the last count shown as a number and 100 the first that is capped. The last two
        // rows are about conversion: 9.2e18 is just below the largest 64-bit integer, and 1e300 is
        // far beyond any integer type, so the cap has to hold for both.
        QTest::addColumn<QJsonValue>("unread");
        QTest::addColumn<QString>("shown");
        QTest::newRow("five") << QJsonValue(5) << "5";
        QTest::newRow("99") << QJsonValue(99) << "99";
        QTest::newRow("100") << QJsonValue(100) << "99+";
        QTest::newRow("9.2e18") << QJsonValue(9.2e18) << "99+";
        QTest::newRow("1e300") << QJsonValue(1e300) << "99+";
    }
    void counts()
    {
        QFETCH(QJsonValue, unread);
        QFETCH(QString, shown);
        _start_signed_in();
        _friend({{QStringLiteral("status"), QStringLiteral("online")}, {QStringLiteral("unread"), unread}});
        auto* badge = _friend_button()->findChild<QLabel*>(QStringLiteral("Unread"));
        QVERIFY(badge);
        QCOMPARE(badge->text(), shown);
        // The button is refreshed by hand, so its text is up to date when it is read.
        _shell()._refresh_friends_button();
        // The 1 is the single friend, set online above, and the capped count follows the bullet:
        // "99+" for the row of 100.
        QCOMPARE(_rig->find<QPushButton>(QStringLiteral("FriendsButton"))->text(),
                 QStringLiteral("Friends (1) \u2022 ") + shown);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it, or
// the test would not link.
QTEST_MAIN(TestOutsideText)
#include "test_outside_text.moc"

// Text in every script: chat bubbles, names and the settings page draw every
// character with a real glyph of some font, the window's own font first;
// right-to-left messages run right to left; a name's direction controls
// stay inside the name; a very long name never widens its row.
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/player_text.h"
#include "window/shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/social.h"
#include "support/test_support.h"
#include "support/window_rig.h"
#include "support/ws_fixture.h"

#include <QGlyphRun>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QScrollArea>
#include <QTest>
#include <QTextLayout>

#include <memory>

namespace {

// How `font` lays `text` out on one line: the glyph runs of every font
// that draws part of it (the font itself and the system fonts it falls
// back to).
QList<QGlyphRun> glyph_runs(const QFont& font, const QString& text, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e7);
    layout.endLayout();
    return layout.glyphRuns();
}

// The glyphs of `text` in `font` that are no glyph of their font (index 0,
// the missing-glyph box), with the families that drew the text.
struct Coverage {
    int missing = 0;
    int glyphs = 0;
    QStringList families;
};

Coverage coverage(const QFont& font, const QString& text, Qt::LayoutDirection direction = Qt::LeftToRight)
{
    Coverage result;
    for (const QGlyphRun& run : glyph_runs(font, text, direction)) {
        const QString family = run.rawFont().familyName();
        if (!result.families.contains(family))
            result.families << family;
        for (const quint32 index : run.glyphIndexes()) {
            ++result.glyphs;
            if (index == 0)
                ++result.missing;
        }
    }
    return result;
}

QString describe(const Coverage& c)
{
    return QStringLiteral("%1 of %2 glyphs missing, drawn with %3")
        .arg(c.missing)
        .arg(c.glyphs)
        .arg(c.families.join(QStringLiteral(", ")));
}

// Where, from the left, `layout`'s line shows the character at `position`.
qreal x_of(const QString& text, const QFont& font, int position)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e7);
    layout.endLayout();
    return line.cursorToX(position);
}

} // namespace

class TestScripts : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::WsFixture> _social_server;
    std::unique_ptr<test_support::WindowRig> _rig;

    window::Shell& _shell() { return _rig->shell(); }
    template <class T = QWidget> T* _find(const QString& name) { return _rig->find<T>(name); }
    void _receive(const QJsonObject& message)
    {
        _shell().social->_handle(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

    // A window signed in as `name`, connected to the social service, with
    // one friend "a" of that name whose chat shows `message`, and the
    // settings page built.
    void _open_as(const QString& name, const QString& message)
    {
        account::save(QStringLiteral("session-of-ayla"), name);
        _rig->open();
        _rig->clock().tick(1.0 / 60.0);
        QVERIFY(test_support::run_frames_with_io(
            _rig->clock(), [&] { return !_social_server->received_op(QStringLiteral("hello")).isEmpty(); }));
        _receive(QJsonObject{{QStringLiteral("op"), QStringLiteral("welcome")},
                             {QStringLiteral("id"), QStringLiteral("7")}});
        const QJsonObject friend_record{{QStringLiteral("id"), QStringLiteral("a")},
                                        {QStringLiteral("name"), name},
                                        {QStringLiteral("status"), QStringLiteral("online")}};
        _receive(QJsonObject{{QStringLiteral("op"), QStringLiteral("friends")},
                             {QStringLiteral("friends"), QJsonArray{friend_record}},
                             {QStringLiteral("incoming"), QJsonArray{}},
                             {QStringLiteral("outgoing"), QJsonArray{}}});
        _shell().toggle_friends();
        _find<QPushButton>(QStringLiteral("Friend_a"))->click();
        const QJsonObject record{{QStringLiteral("from"), QStringLiteral("a")},
                                 {QStringLiteral("text"), message},
                                 {QStringLiteral("at"), 1768478400000.0}};
        _receive(QJsonObject{{QStringLiteral("op"), QStringLiteral("history")},
                             {QStringLiteral("with"), QStringLiteral("a")},
                             {QStringLiteral("messages"), QJsonArray{record}}});
        _shell()._show_page(QStringLiteral("settings"));
    }

    QLabel* _bubble_label()
    {
        QWidget* bubble = _find(QStringLiteral("Messages"))->findChild<QWidget*>(QStringLiteral("Bubble"));
        return bubble ? bubble->findChild<QLabel*>() : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        _social_server = std::make_unique<test_support::WsFixture>();
        api::base_override = _social_server->http_base();
        _rig = std::make_unique<test_support::WindowRig>();
    }
    void cleanup()
    {
        _rig.reset();
        _social_server.reset();
    }

    void every_script_has_glyphs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("right_to_left");
        QTest::newRow("Latin") << QStringLiteral("Ça va? Très bien, Zoë!") << false;
        QTest::newRow("Cyrillic") << QStringLiteral("Привет, сыграем вечером?") << false;
        QTest::newRow("Greek") << QStringLiteral("Καλησπέρα, παίζουμε;") << false;
        QTest::newRow("Chinese") << QStringLiteral("你好，今晚一起玩吧") << false;
        QTest::newRow("Japanese") << QStringLiteral("こんばんは、一緒に遊ぼう！カタカナ") << false;
        QTest::newRow("Korean") << QStringLiteral("안녕하세요, 같이 해요") << false;
        QTest::newRow("Arabic") << QStringLiteral("مرحبا، هل نلعب الليلة؟") << true;
        QTest::newRow("Hebrew") << QStringLiteral("שלום, נשחק הערב?") << true;
        QTest::newRow("Devanagari") << QStringLiteral("नमस्ते, आज रात खेलें?") << false;
        QTest::newRow("Thai") << QStringLiteral("สวัสดี คืนนี้เล่นกันไหม") << false;
        QTest::newRow("emoji") << QStringLiteral("GG 🎮🔥👍🏽 🇩🇪") << false;
    }

    // Each text as a chat message, as the player's and a friend's name and
    // in the settings page's signed-in line: every glyph of the fonts those
    // widgets draw with is a real one.
    void every_script_has_glyphs()
    {
        QFETCH(QString, text);
        QFETCH(bool, right_to_left);
        _open_as(text, text);

        QLabel* bubble = _bubble_label();
        QVERIFY(bubble);
        QCOMPARE(bubble->text(), text);
        const Coverage in_bubble = coverage(bubble->font(), bubble->text(), bubble->layoutDirection());
        QVERIFY2(in_bubble.missing == 0, qPrintable(describe(in_bubble)));
        // A right-to-left message starts at the bubble's right edge.
        QCOMPARE(bubble->layoutDirection(), right_to_left ? Qt::RightToLeft : Qt::LeftToRight);

        QPushButton* row = _find<QPushButton>(QStringLiteral("Friend_a"));
        QVERIFY(row);
        QLabel* friend_name = nullptr;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text().contains(text))
                friend_name = label;
        }
        QVERIFY(friend_name);
        const Coverage in_row = coverage(friend_name->font(), friend_name->text());
        QVERIFY2(in_row.missing == 0, qPrintable(describe(in_row)));

        auto* player_name = _find<QLabel>(QStringLiteral("PlayerName"));
        const Coverage in_top_bar = coverage(player_name->font(), player_name->text());
        QVERIFY2(in_top_bar.missing == 0, qPrintable(describe(in_top_bar)));

        auto* signed_in_as = _find<QLabel>(QStringLiteral("SignedInAs"));
        QVERIFY(signed_in_as);
        QVERIFY(signed_in_as->text().contains(text));
        const Coverage in_settings = coverage(signed_in_as->font(), signed_in_as->text());
        QVERIFY2(in_settings.missing == 0, qPrintable(describe(in_settings)));
    }

    // The window's own fonts stay first: Latin text is drawn by them alone,
    // and they still draw the Latin words of a line that needs other fonts.
    void the_window_fonts_draw_first()
    {
        _open_as(QStringLiteral("Ayla"), QStringLiteral("hello"));
        for (QLabel* label : {_bubble_label(), _find<QLabel>(QStringLiteral("PlayerName")),
                              _find<QLabel>(QStringLiteral("SignedInAs"))}) {
            QVERIFY(label);
            const QString own_family = QFontInfo(label->font()).family();
            QCOMPARE(coverage(label->font(), QStringLiteral("Signed in as Ayla")).families, QStringList{own_family});
            const Coverage mixed = coverage(label->font(), QStringLiteral("Ayla Привет 你好"));
            QVERIFY2(mixed.families.contains(own_family), qPrintable(describe(mixed)));
            QVERIFY2(mixed.families.size() > 1, qPrintable(describe(mixed)));
        }
    }

    // A name that overrides the direction of what follows it (U+202E) is
    // isolated: the words after it keep their order and place.
    void a_names_direction_controls_stay_inside_it_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("right-to-left override") << QStringLiteral("\u202Eevil");
        QTest::newRow("override and an early isolate end") << QStringLiteral("\u2069\u202Eevil");
        QTest::newRow("Hebrew name") << QStringLiteral("דנה evil");
    }

    void a_names_direction_controls_stay_inside_it()
    {
        QFETCH(QString, name);
        _open_as(name, QStringLiteral("hi"));
        _receive(QJsonObject{
            {QStringLiteral("op"), QStringLiteral("invite")},
            {QStringLiteral("from"),
             QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("name"), name}}},
            {QStringLiteral("room"), QJsonObject{{QStringLiteral("players"), 1}, {QStringLiteral("capacity"), 2}}}});
        auto* text = _find<QLabel>(QStringLiteral("Text"));
        QVERIFY(text);
        const QString shown = text->text();
        const QFont font = text->font();
        // The name, then "invited you to their room (1/2 players)." from left to right.
        const int e = int(shown.indexOf(QLatin1String("evil")));
        const int invited = int(shown.indexOf(QLatin1String("invited")));
        const int open = int(shown.indexOf(QLatin1Char('(')));
        QVERIFY(e >= 0 && invited > e && open > invited);
        QVERIFY2(x_of(shown, font, invited) > x_of(shown, font, e), qPrintable(shown));
        QVERIFY2(x_of(shown, font, open) > x_of(shown, font, invited), qPrintable(shown));
        QVERIFY2(x_of(shown, font, open + 1) > x_of(shown, font, open), qPrintable(shown));
    }

    // A 10 000-character name without spaces is cut to its place: the
    // friend row, the top bar and the settings page keep their widths.
    void a_very_long_name_never_widens_a_row()
    {
        const QString name(10000, QLatin1Char('W'));
        _open_as(name, QStringLiteral("hi"));
        QWidget* rows = _find(QStringLiteral("Rows"));
        auto* row = _find<QPushButton>(QStringLiteral("Friend_a"));
        QVERIFY(rows && row);
        QVERIFY2(row->minimumSizeHint().width() <= rows->width(),
                 qPrintable(QString::number(row->minimumSizeHint().width())));
        QWidget* root = _rig->root();
        QVERIFY2(root->minimumSizeHint().width() <= 1280, qPrintable(QString::number(root->minimumSizeHint().width())));
        for (const char* name_label : {"PlayerName", "SignedInAs"}) {
            auto* label = _find<QLabel>(QLatin1String(name_label));
            QVERIFY(label);
            QVERIFY2(label->minimumSizeHint().width() < 1280, name_label);
            QVERIFY2(label->width() <= root->width(), name_label);
        }
    }
};

QTEST_MAIN(TestScripts)
#include "test_scripts.moc"

// The window as a screen reader meets it, through Qt's accessibility
// interfaces (what AT-SPI exposes): every control has a name in words and
// the right role, hidden text is not exposed, focus follows the visual
// order, and changes a player must hear are announced.
#include "window/accessibility.h"
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/shell.h"

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/social.h"
#include "support/test_support.h"
#include "support/window_rig.h"
#include "support/ws_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>

#include <memory>

namespace {

bool _control(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
    case QAccessible::PageTab:
    case QAccessible::ProgressBar:
    case QAccessible::EditableText:
    case QAccessible::RadioButton:
        return true;
    default:
        return false;
    }
}

// Every accessible object under `root` that is shown, depth first.
void _walk(QAccessibleInterface* node, QList<QAccessibleInterface*>& into)
{
    if (!node || node->state().invisible)
        return;
    into << node;
    for (int i = 0; i < node->childCount(); ++i)
        _walk(node->child(i), into);
}

QString _describe(QAccessibleInterface* node)
{
    const QObject* object = node->object();
    return QStringLiteral("%1 (role %2, name \"%3\")")
        .arg(object ? object->objectName() : QStringLiteral("?"))
        .arg(int(node->role()))
        .arg(node->text(QAccessible::Name));
}

// The scroll area `widget` scrolls in, if any.
QScrollArea* _scroll_area_of(QWidget* widget)
{
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up))
            return area;
    }
    return nullptr;
}

// A name in words: at least one letter, and not a lone sign such as "<".
bool _in_words(const QString& name)
{
    int letters = 0;
    for (const QChar c : name)
        letters += c.isLetter() ? 1 : 0;
    return letters >= 2;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::WsFixture> _social_server;
    std::unique_ptr<test_support::WindowRig> _rig;

    window::Shell& _shell() { return _rig->shell(); }
    template <class T = QWidget> T* _find(const QString& name) { return _rig->find<T>(name); }

    QList<QAccessibleInterface*> _shown()
    {
        QList<QAccessibleInterface*> all;
        _walk(QAccessible::queryAccessibleInterface(_rig->main_window().window()), all);
        return all;
    }

    void _start_online()
    {
        account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla"));
        _rig->open();
        _rig->clock().tick(1.0 / 60.0);
        QVERIFY(test_support::run_frames_with_io(
            _rig->clock(), [&] { return !_social_server->received_op(QStringLiteral("hello")).isEmpty(); }));
        _shell().social->_handle(QStringLiteral(R"({"op":"welcome","id":"7"})"));
        _shell().social->_handle(QStringLiteral(
            R"({"op":"friends","friends":[{"id":"a","name":"Mira","status":"in_game","room":{"players":1,"capacity":2}}],
                "incoming":[{"id":"k","name":"Kestrel"}],"outgoing":[]})"));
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

    void every_control_has_a_name_in_words()
    {
        _start_online();
        _shell().toggle_friends();
        _rig->clock().tick(1.0 / 60.0);
        QStringList unnamed;
        for (QAccessibleInterface* node : _shown()) {
            if (_control(node->role()) && !_in_words(node->text(QAccessible::Name)))
                unnamed << _describe(node);
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("\n"))));
    }

    // The roles Qt cannot tell from the widget kinds.
    void roles()
    {
        _start_online();
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(_find(QStringLiteral("Tab_announcements")));
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QVERIFY(tab->state().selected);
        QVERIFY(!tab->state().checkable);
        QAccessibleInterface* other = QAccessible::queryAccessibleInterface(_find(QStringLiteral("Tab_settings")));
        QVERIFY(!other->state().selected);
        // A tab is pressed through its action, as a screen reader does.
        QVERIFY(other->actionInterface());
        other->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(_shell().page, QStringLiteral("settings"));
        QVERIFY(other->state().selected);

        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(_find(QStringLiteral("Status")));
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), _find<QLabel>(QStringLiteral("Status"))->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(_find(QStringLiteral("Progress")))->text(QAccessible::Name),
                 QStringLiteral("Download progress"));
        for (const char* group : {"AccountBlock", "SlideWindow", "BottomBar", "FriendsPanel", "Settings"}) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(_find(QLatin1String(group)));
            QVERIFY2(node && node->role() == QAccessible::Grouping && _in_words(node->text(QAccessible::Name)), group);
        }
    }

    // The controller hints are drawn transparent outside gamepad mode: they
    // are not read then, and are in gamepad mode.
    void the_hints_are_read_only_when_shown()
    {
        _start_online();
        QWidget* hints = _find(QStringLiteral("Controls"));
        _shell()._set_pad_mode(false);
        QVERIFY(QAccessible::queryAccessibleInterface(hints)->state().invisible);
        QVERIFY(!_shown().contains(QAccessible::queryAccessibleInterface(hints)));
        _shell()._set_pad_mode(true);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(hints);
        QVERIFY(!read->state().invisible);
        QVERIFY(read->text(QAccessible::Name).contains(QLatin1String("Friends")));
    }

    // Tab moves through the controls as they are laid out: down the window,
    // and left to right along a row.
    void focus_follows_the_visual_order_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("announcements") << QStringLiteral("announcements");
        QTest::newRow("settings") << QStringLiteral("settings");
    }
    void focus_follows_the_visual_order()
    {
        QFETCH(QString, page);
        _start_online();
        _shell()._show_page(page);
        _rig->clock().tick(1.0 / 60.0);
        QCoreApplication::sendPostedEvents();
        QWidget* frame = _rig->root()->findChild<QWidget*>(QStringLiteral("Frame"), Qt::FindDirectChildrenOnly);
        QWidget* start = _find(QStringLiteral("Tab_announcements"));
        QList<QWidget*> chain;
        QWidget* w = start;
        do {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && frame->isAncestorOf(w))
                chain << w;
            w = w->nextInFocusChain();
        } while (w != start && chain.size() < 200);
        QVERIFY(chain.size() >= 5);
        for (int i = 1; i < chain.size(); ++i) {
            // Controls inside a scroll area are read where the area stands.
            QWidget* first = chain[i - 1];
            QWidget* second = chain[i];
            QScrollArea* first_area = _scroll_area_of(first);
            QScrollArea* second_area = _scroll_area_of(second);
            if (first_area != second_area) {
                first = first_area && first_area != second ? first_area : first;
                second = second_area && second_area != chain[i - 1] ? second_area : second;
            }
            const QRect a(first->mapTo(frame, QPoint(0, 0)), first->size());
            const QRect b(second->mapTo(frame, QPoint(0, 0)), second->size());
            const bool below = b.top() >= a.center().y();
            const bool right_of = std::abs(b.center().y() - a.center().y()) < std::max(a.height(), b.height())
                                  && b.left() >= a.right() - 4;
            const bool row_of_a_side = b.center().y() >= a.top() && b.left() > a.right(); // an arrow beside a page
            const bool into = chain[i - 1]->isAncestorOf(chain[i]); // a scroll area, then what it holds
            QVERIFY2(below || right_of || row_of_a_side || into,
                     qPrintable(QStringLiteral("%1 then %2").arg(chain[i - 1]->objectName(), chain[i]->objectName())));
        }
    }

    // What a player must hear is told: a toast on the status line, a popup,
    // a message from a friend while their chat is not open.
    void changes_are_announced()
    {
        _start_online();
        QStringList told;
        connect(&accessibility::Announcements::instance(), &accessibility::Announcements::announced, this,
                [&told](QWidget*, const QString& text) { told << text; });
        _shell()._toast(QStringLiteral("Stable v0.9.4(112) is installed."));
        _rig->clock().tick(1.0 / 60.0);
        QVERIFY2(told.contains(QStringLiteral("Stable v0.9.4(112) is installed.")), qPrintable(told.join(u'|')));
        // The line's next figures of the same state are not told again.
        const qsizetype before = told.size();
        _shell()._refresh_all();
        _rig->clock().tick(1.0 / 60.0);
        QCOMPARE(told.size(), before);
        _shell()._popup(QStringLiteral("Can't join yet"), QStringLiteral("Install Quintar Velmora first."));
        QVERIFY2(told.contains(QStringLiteral("Can't join yet. Install Quintar Velmora first.")),
                 qPrintable(told.join(u'|')));
        _shell()._close_popup();
        _shell().social->_handle(
            QStringLiteral(R"({"op":"dm","with":"a","message":{"from":"a","text":"ready?","at":1768478520000}})"));
        _rig->clock().tick(1.0 / 60.0);
        QVERIFY2(told.contains(QStringLiteral("New message from Mira")), qPrintable(told.join(u'|')));
        disconnect(&accessibility::Announcements::instance(), nullptr, this, nullptr);
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"

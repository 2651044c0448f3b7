/*
 * Drives keyboard focus movement in a runtime window with real Qt key events and checks which
 * widget ends up focused. The geometric choice is tested alone on plain rectangles through a data
 * table; the other tests build a window, place the focus, send keys and read
 * QApplication::focusWidget(). Most of them share the Grid fixture, whose buttons carry their row
 * and column in the object name so that an expected position can be written as a string. The clock
 * is manual and no test here advances it, so each focus change has to happen while the key event
 * is being handled.
 */
#include "runtime/app.h"
#include "runtime/focus_navigation.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using runtime::UiAction;

namespace {

QRect _r(int x, int y, int w = 100, int h = 40)
{
    return QRect(x, y, w, h);
}

// A window of the runtime holding a grid of buttons named "r<row>c<column>".
struct Grid {
    // Declaration order matters: the app takes a pointer to the clock and the window is built from
    // the app, so each must exist before the next and, with destruction in reverse, outlive it.
    runtime::FrameClock clock{runtime::FrameClock::Mode::Manual};
    runtime::App app{{QStringLiteral("test")}, &clock};
    runtime::MainWindow main_window{app};
    QGridLayout* layout = nullptr;

    // The buttons are created without a parent. Installing the layout on the window makes
    // addWidget() reparent them to it, which gives them an owner and lets at() find them. They are
    // added before show(), so they become visible together with the window.
    explicit Grid(int rows = 3, int columns = 3)
    {
        QWidget* window = main_window.window();
        layout = new QGridLayout(window);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                auto* button = new QPushButton(QStringLiteral("%1,%2").arg(row).arg(column));
                button->setObjectName(QStringLiteral("r%1c%2").arg(row).arg(column));
                layout->addWidget(button, row, column);
            }
        }
        window->resize(600, 400);
        window->show();
        // Qt reports a focus widget only within the active window, so without this line setFocus()
        // would not show up in QApplication::focusWidget().
        QApplication::setActiveWindow(window);
    }

    // Gives null for a name outside the grid, and the tests use the result unchecked: Grid(1, 3)
    // has r0c0 to r0c2 but no r1c0.
    QWidget* at(const char* name) { return main_window.window()->findChild<QWidget*>(QLatin1String(name)); }

    // Presses `key` where a player's key goes: the focused widget, else the window.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up again for each key, since the previous key may have moved the focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : main_window.window();
        QTest::keyClick(target, key, modifiers);
    }

    // An empty string means that nothing is focused or that the focused widget has no object name.
    // Tests that expect the window itself to hold the focus therefore compare pointers instead.
    QString focused() const
    {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QString();
    }
};

} // namespace

class TestFocusNavigation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "chosen" is an index into the candidates of the row, or -1 when none of them lies in the
    // direction. The shared start rectangle spans x 200 to 300 and y 200 to 240.
    void nearest_in_direction_data()
    {
        QTest::addColumn<QRect>("from");
        QTest::addColumn<QList<QRect>>("candidates");
        QTest::addColumn<UiAction>("direction");
        QTest::addColumn<int>("chosen");
        const QRect from = _r(200, 200);
        QTest::newRow("nothing that way") << from << QList<QRect>{_r(0, 200), _r(200, 0)} << UiAction::Right << -1;
        // The gaps are 200 (500 - 300) and 20 (320 - 300). The nearer one is listed second, so
        // simply taking the first match would fail.
        QTest::newRow("the nearer of two in a row")
            << from << QList<QRect>{_r(500, 200), _r(320, 200)} << UiAction::Right << 1;
        // The first candidate is only 20 away, but its y range of 400 to 440 misses 200 to 240.
        // The second is 300 away and, at 210 to 250, overlaps it, so being in line outweighs
        // distance.
        QTest::newRow("straight ahead beats nearer off to the side")
            << from << QList<QRect>{_r(320, 400), _r(600, 210)} << UiAction::Right << 1;
        // The same rule turned by a quarter: the first is 20 below but starts at x 330, past the
        // right edge at 300; the second is 260 below and overlaps in x from 210 to 300.
        QTest::newRow("in line and off the side, down")
            << from << QList<QRect>{_r(330, 260), _r(210, 500)} << UiAction::Down << 1;
        QTest::newRow("up and left mirror") << from << QList<QRect>{_r(200, 100), _r(80, 200)} << UiAction::Up << 0;
        QTest::newRow("left") << from << QList<QRect>{_r(200, 100), _r(80, 200)} << UiAction::Left << 1;
        // Both start 100 to the right and neither is in line, so the distance across decides: 160
        // below the start's bottom edge against 60.
        QTest::newRow("of two off the side the one nearer across")
            << from << QList<QRect>{_r(400, 400), _r(400, 300)} << UiAction::Right << 1;
        QTest::newRow("a wide widget underneath counts as below")
            << from << QList<QRect>{_r(0, 300, 800, 40)} << UiAction::Down << 0;
        // The candidate's left edge, 972, is right of 962, but its x range up to 1242 stays within
        // the start's, which ends at 1244. With its top at 602 it lies below, so comparing left
        // edges alone would pick it wrongly.
        QTest::newRow("a widget far below sticking out to the right is not to the right")
            << _r(962, 66, 282, 35) << QList<QRect>{_r(972, 602, 270, 62)} << UiAction::Right << -1;
        // The candidate spans x 150 to 350 and encloses the start completely. Its right edge is 50
        // further right, but its left edge is 50 further left, so it must not count as a step to
        // the right.
        QTest::newRow("an overlapping widget wider on both sides is not beyond")
            << from << QList<QRect>{_r(150, 190, 200, 60)} << UiAction::Right << -1;
    }
    void nearest_in_direction()
    {
        QFETCH(QRect, from);
        QFETCH(QList<QRect>, candidates);
        QFETCH(UiAction, direction);
        QTEST(runtime::nearest_in_direction(from, candidates, direction), "chosen");
    }

    void arrows_move_across_the_grid()
    {
        Grid grid;
        grid.at("r1c1")->setFocus();
        // One continuous walk: each step starts where the previous one ended, so the order of the
        // entries is part of the test. A failed comparison leaves the function at once, and later
        // steps are not judged from a wrong position.
        const QList<QPair<Qt::Key, QString>> steps = {
            {Qt::Key_Down, QStringLiteral("r2c1")},
            {Qt::Key_Right, QStringLiteral("r2c2")},
            {Qt::Key_Up, QStringLiteral("r1c2")},
            {Qt::Key_Up, QStringLiteral("r0c2")},
            {Qt::Key_Left, QStringLiteral("r0c1")},
            {Qt::Key_Left, QStringLiteral("r0c0")},
            // At the edge the focus stays: no jump to the far end of the chain.
            {Qt::Key_Left, QStringLiteral("r0c0")},
            {Qt::Key_Up, QStringLiteral("r0c0")}};
        for (const auto& [key, name] : steps) {
            grid.key(key);
            QCOMPARE(grid.focused(), name);
        }
    }

    // Qt gives buttons in an exclusive group arrow key handling of their own, and QButtonGroup is
    // exclusive by default. The test makes sure that the arrows still go one button at a time in
    // both directions.
    void every_button_of_an_exclusive_group_is_reached()
    {
        Grid grid(1, 3);
        QButtonGroup group;
        for (const char* name : {"r0c0", "r0c1", "r0c2"}) {
            auto* button = qobject_cast<QPushButton*>(grid.at(name));
            // Without this no button could become checked, and the final look at checkedButton()
            // would prove nothing.
            button->setCheckable(true);
            group.addButton(button);
        }
        grid.at("r0c0")->setFocus();
        grid.key(Qt::Key_Right);
        QCOMPARE(grid.focused(), QStringLiteral("r0c1"));
        grid.key(Qt::Key_Right);
        QCOMPARE(grid.focused(), QStringLiteral("r0c2"));
        grid.key(Qt::Key_Left);
        QCOMPARE(grid.focused(), QStringLiteral("r0c1"));
        // Moving the focus chooses nothing.
        QCOMPARE(group.checkedButton(), nullptr);
    }

    // Two different obstacles stand in a row, one disabled and one hidden, so a single Right has
    // to pass both and land on the fourth button.
    void skips_what_cannot_take_the_focus()
    {
        Grid grid(1, 4);
        grid.at("r0c1")->setEnabled(false);
        grid.at("r0c2")->hide();
        grid.at("r0c0")->setFocus();
        grid.key(Qt::Key_Right);
        QCOMPARE(grid.focused(), QStringLiteral("r0c3"));
    }

    void a_click_beside_the_controls_lets_go_of_the_focus()
    {
        Grid grid(1, 2);
        // Wide margins put the point (5, 5) on the bare window whatever the style's default
        // margins are, so the click cannot hit a button.
        grid.layout->setContentsMargins(40, 40, 40, 40);
        grid.at("r0c1")->setFocus();
        QTest::mouseClick(grid.main_window.window(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(QApplication::focusWidget(), grid.main_window.window());
    }

    // The direction of the key plays no part in this first choice: Down gives r0c0, not something
    // further down.
    void without_focus_an_arrow_focuses_the_first_widget()
    {
        Grid grid;
        // The window holds the focus itself until something is chosen.
        QCOMPARE(QApplication::focusWidget(), grid.main_window.window());
        grid.key(Qt::Key_Down);
        QCOMPARE(grid.focused(), QStringLiteral("r0c0"));
    }

    void the_window_s_own_watchers_see_its_arrows_first()
    {
        // The window's own handling of the keys left to it comes before the
        // focus moves, as long as nothing holds the focus.
        struct TakesLeft : QObject {
            bool eventFilter(QObject*, QEvent* event) override
            {
                // Returning true stops the event before the window's own handler gets it. The type
                // is checked first because the cast is valid only for key events.
                return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Left;
            }
        } takes_left;
        Grid grid;
        grid.main_window.window()->installEventFilter(&takes_left);
        grid.key(Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), grid.main_window.window());
        grid.key(Qt::Key_Right);
        QCOMPARE(grid.focused(), QStringLiteral("r0c0"));
    }

    void a_held_arrow_takes_no_focus_from_nothing()
    {
        Grid grid;
        // The last argument marks the event as auto-repeat, which keyClick() does not offer; hence
        // the hand-made event and sendEvent(), which delivers it before returning.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(grid.main_window.window(), &held);
        QCOMPARE(QApplication::focusWidget(), grid.main_window.window());
        grid.key(Qt::Key_Right);
        QCOMPARE(grid.focused(), QStringLiteral("r0c0"));
        // Once something has the focus, a held arrow moves it on.
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &again);
        QCOMPARE(grid.focused(), QStringLiteral("r0c1"));
    }

    void a_scope_keeps_the_focus_inside()
    {
        Grid grid(1, 1);
        // The layer is placed by hand over the whole 600 by 400 window, outside the grid layout.
        // The button r0c0 beneath it stays visible and enabled, so only the scope keeps the focus
        // from going there.
        auto* layer = new QWidget(grid.main_window.window());
        layer->setObjectName(QStringLiteral("Layer"));
        layer->setGeometry(0, 0, 600, 400);
        runtime::set_focus_scope(layer);
        auto* ok = new QPushButton(QStringLiteral("OK"), layer);
        ok->setObjectName(QStringLiteral("Ok"));
        ok->setGeometry(100, 300, 100, 40);
        auto* close = new QPushButton(QStringLiteral("Close"), layer);
        close->setObjectName(QStringLiteral("Close"));
        close->setGeometry(300, 300, 100, 40);
        layer->show();
        QCOMPARE(runtime::focus_scope_of(ok), layer);
        // With nothing focused, the layer on top gets the focus first.
        grid.key(Qt::Key_Up);
        QCOMPARE(grid.focused(), QStringLiteral("Ok"));
        // Nothing in the layer lies above Ok, so the focus must stay instead of leaving the scope.
        grid.key(Qt::Key_Up);
        QCOMPARE(grid.focused(), QStringLiteral("Ok"));
        grid.key(Qt::Key_Right);
        QCOMPARE(grid.focused(), QStringLiteral("Close"));
    }

    // The cursor starts between "a" and "b". The first Left moves it from 1 to 0 and keeps the
    // focus; Shift+Left at 0 still belongs to the field, as a selection key; a plain Left at 0 has
    // no text left to cross and moves on to the button.
    void a_text_field_keeps_its_arrows_until_the_edge()
    {
        Grid grid(1, 1);
        auto* field = new QLineEdit(QStringLiteral("ab"));
        field->setObjectName(QStringLiteral("Field"));
        grid.layout->addWidget(field, 0, 1);
        // A widget added to a window already on screen is not visible at once, and a hidden widget
        // cannot take the focus.
        field->show();
        field->setFocus();
        field->setCursorPosition(1);
        grid.key(Qt::Key_Left);
        QCOMPARE(grid.focused(), QStringLiteral("Field"));
        QCOMPARE(field->cursorPosition(), 0);
        grid.key(Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(grid.focused(), QStringLiteral("Field"));
        grid.key(Qt::Key_Left);
        QCOMPARE(grid.focused(), QStringLiteral("r0c0"));
    }

    void in_a_scroll_area_the_focus_moves_and_is_scrolled_to()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("test")}, &clock);
        runtime::MainWindow main_window(app);
        QWidget* window = main_window.window();
        auto* above = new QPushButton(QStringLiteral("Above"), window);
        above->setGeometry(0, 0, 300, 40);
        auto* area = new QScrollArea(window);
        area->setGeometry(0, 50, 300, 200);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("Field"));
        column->addWidget(field);
        for (int i = 0; i < 12; ++i) {
            auto* button = new QPushButton(QStringLiteral("Item %1").arg(i));
            button->setObjectName(QStringLiteral("Item%1").arg(i));
            // Twelve items of at least 46 make 552 or more in a viewport of at most 200, so the
            // last one can be seen only after scrolling.
            button->setMinimumHeight(46);
            column->addWidget(button);
        }
        // The content is filled before it is handed over, because the scroll area sizes the widget
        // from its layout at this point. The area also takes ownership of it.
        area->setWidget(content);
        window->resize(300, 250);
        window->show();
        QApplication::setActiveWindow(window);
        // Into the area: its first widget, not the area itself.
        above->setFocus();
        QTest::keyClick(above, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Item0"));
        // Item0 already fits in view, so the arrow must have moved the focus without scrolling the
        // area.
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        for (int i = 1; i < 12; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Item11"));
        QWidget* last = QApplication::focusWidget();
        // Position of the last button in viewport coordinates, which include the scroll offset;
        // the check asks for the whole button to be in view, not just a part.
        const QRect shown(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
        QVERIFY(area->viewport()->rect().contains(shown));
    }

    // The counts are exact so that a key handled twice, by the button and by the window's key
    // handling, would show up as an extra click. Each key() call sends both press and release.
    void return_presses_the_focused_button_once()
    {
        Grid grid(1, 2);
        auto* button = qobject_cast<QPushButton*>(grid.at("r0c1"));
        QSignalSpy clicked(button, &QPushButton::clicked);
        button->setFocus();
        grid.key(Qt::Key_Return);
        grid.key(Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicked.size(), 2);
        grid.key(Qt::Key_Space);
        QCOMPARE(clicked.size(), 3);
    }
};

QTEST_MAIN(TestFocusNavigation)
#include "test_focus_navigation.moc"

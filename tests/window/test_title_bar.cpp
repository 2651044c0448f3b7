/*
 * Checks the launcher's own title bar from the choice of its style down to single pixels. The
 * style tests feed options, a platform key, a system name and a made-up environment into the
 * chooser and compare the name that comes back. The tests of behaviour put a real bar into a small
 * shown window, send it mouse events, and read the result from its pressed and hovered names, its
 * signals and the window's state. The drawing tests grab or render the bar and compare colours
 * within a tolerance. Changes that arrive through the event loop are awaited with the QTRY macros,
 * while those due at once are compared directly.
 */
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "window/title_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <map>

using title_bar::ResizeEdges;
using title_bar::TitleBar;

namespace {

using Environment = std::map<QString, QString>;

// Runs the chooser against a map in place of the process environment, so the desktop session the
// test happens to run in cannot change the result. A name missing from the map reads as an empty
// string.
QString style(const QStringList& options, const QString& key, const QString& os, const Environment& env = {})
{
    return title_bar::style_for(options, key, os, [&env](const char* name) {
        const auto it = env.find(QLatin1String(name));
        return it == env.end() ? QString() : it->second;
    });
}

// A window whose first row is the bar.
struct Window {
    // The order matters: the bar is placed in the layout and set up before the window is shown,
    // and the buttons are laid out after it is exposed, when the bar has its real width. With the
    // vista style at width 400 that puts close at x 348.
    explicit Window(const QString& bar_style, int width = 400)
    {
        window.resize(width, 300);
        auto* column = new QVBoxLayout(&window);
        // Without margins the bar starts at (0, 0), so bar coordinates and window coordinates are
        // the same at the top of the window.
        column->setContentsMargins(0, 0, 0, 0);
        // The window is the parent and deletes the bar, so the raw pointer is valid just as long
        // as this struct.
        bar = new TitleBar(&window);
        bar->setObjectName(QStringLiteral("TitleBar"));
        column->addWidget(bar);
        // The stretch takes the remaining height and keeps the bar in the top row.
        column->addStretch();
        bar->setup(bar_style, QStringLiteral("Velmora Launcher"), QImage());
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
        bar->layout_buttons();
    }

    // Gives a button's centre in bar coordinates, rounded to whole pixels: vista's close at (348,
    // 0, 44, 19) has its centre at (370, 9.5), which becomes (370, 10). An unknown name gives (0,
    // 0), so a misspelt name does not fail here but aims the event at the bar's corner.
    QPoint centre_of(const QString& name) const
    {
        for (const auto& [button, rect] : bar->buttons()) {
            if (button == name)
                return rect.center().toPoint();
        }
        return {};
    }

    bool maximized() const { return window.windowState() & Qt::WindowMaximized; }

    QWidget window;
    TitleBar* bar = nullptr;
    bool exposed = false;
};

// A pointer motion over `widget` with `buttons` held.
void move_pointer(QWidget* widget, const QPoint& at, Qt::MouseButtons buttons)
{
    // A motion event names no button as its cause; the buttons held during it travel in the
    // separate `buttons` argument, which is what tells a drag from a plain move.
    QMouseEvent motion(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, buttons,
                       Qt::NoModifier);
    QApplication::sendEvent(widget, &motion);
}

// The largest difference in any one of red, green and blue, with alpha left out. For (10, 20, 30)
// against (12, 15, 30) it is 5, so a tolerance on this value bounds each channel.
int channel_difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

// A test that needs a bar builds its own, so hover, press and maximized state do not carry over
// from one test to the next.
class TestTitleBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows go from the strongest rule to the weakest: a known option value wins over
    // everything, then come the platforms and sessions that get no bar, and last the style that
    // belongs to the system.
    void style_for_platform_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("gamescope_display");
        QTest::addColumn<QString>("expected");
        const QStringList none;
        QTest::newRow("option wins on Windows") << QStringList{QStringLiteral("--titlebar=unity")} << "windows"
                                                << "Windows"
                                                << ""
                                                << ""
                                                << "unity";
        QTest::newRow("option wins on Xbox") << QStringList{QStringLiteral("--titlebar=vista")} << "xbox"
                                             << "Windows"
                                             << ""
                                             << ""
                                             << "vista";
        QTest::newRow("option wins under gamescope") << QStringList{QStringLiteral("--titlebar=leopard")} << "linux"
                                                     << "Linux"
                                                     << "gamescope"
                                                     << ""
                                                     << "leopard";
        // An option with nothing after the equals sign counts as no choice, and Linux falls back
        // to unity.
        QTest::newRow("empty option value") << QStringList{QStringLiteral("--titlebar=")} << "linux"
                                            << "Linux"
                                            << ""
                                            << ""
                                            << "unity";
        QTest::newRow("any other value") << QStringList{QStringLiteral("--titlebar=fancy")} << "windows"
                                         << "Windows"
                                         << ""
                                         << ""
                                         << "vista";
        // Style names are case-sensitive: "Unity" is not "unity". The value is therefore dropped
        // and the gamescope rule decides, giving none.
        QTest::newRow("unknown value under gamescope") << QStringList{QStringLiteral("--titlebar=Unity")} << "linux"
                                                       << "Linux"
                                                       << "gamescope"
                                                       << ""
                                                       << "none";
        // The first --titlebar option settles the matter even when its value is unknown. The valid
        // leopard after it is not tried, and the result is the Linux default.
        QTest::newRow("an unknown first option is not passed over")
            << QStringList{QStringLiteral("--titlebar=fancy"), QStringLiteral("--titlebar=leopard")} << "linux"
            << "Linux"
            << ""
            << ""
            << "unity";
        QTest::newRow("the first option counts")
            << QStringList{QStringLiteral("--no-update"), QStringLiteral("--titlebar=none"),
                           QStringLiteral("--titlebar=vista")}
            << "windows"
            << "Windows"
            << ""
            << ""
            << "none";
        QTest::newRow("Xbox") << none << "xbox"
                              << "Windows"
                              << ""
                              << ""
                              << "none";
        QTest::newRow("Android") << none << "android"
                                 << "Android"
                                 << ""
                                 << ""
                                 << "none";
        // The key here is the same as for macOS, so it is the system name that has to tell iOS
        // apart; going by the key alone would give leopard.
        QTest::newRow("iOS") << none << "macos"
                             << "iOS"
                             << ""
                             << ""
                             << "none";
        // As with iOS, the system name decides: the key is linux, yet the result is none and not
        // unity.
        QTest::newRow("Web") << none << "linux"
                             << "Web"
                             << ""
                             << ""
                             << "none";
        QTest::newRow("gamescope desktop") << none << "linux"
                                           << "Linux"
                                           << "gamescope"
                                           << ""
                                           << "none";
        // Unlike the option's value, the desktop name is compared without regard to case.
        QTest::newRow("gamescope in capitals") << none << "linux"
                                               << "Linux"
                                               << "GameScope"
                                               << ""
                                               << "none";
        // The desktop variable is compared as a whole. A list that merely contains gamescope does
        // not count, so this row gets the normal Linux bar.
        QTest::newRow("gamescope among others") << none << "linux"
                                                << "Linux"
                                                << "KDE:gamescope"
                                                << ""
                                                << "unity";
        // The gamescope display variable is enough by itself, with no desktop name set.
        QTest::newRow("gamescope display") << none << "linux"
                                           << "Linux"
                                           << ""
                                           << "gamescope-0"
                                           << "none";
        QTest::newRow("Windows") << none << "windows"
                                 << "Windows"
                                 << ""
                                 << ""
                                 << "vista";
        QTest::newRow("macOS") << none << "macos"
                               << "macOS"
                               << ""
                               << ""
                               << "leopard";
        QTest::newRow("Linux") << none << "linux"
                               << "Linux"
                               << "GNOME"
                               << ""
                               << "unity";
        // A system without a rule of its own ends up with unity as well.
        QTest::newRow("another system") << none << "linux"
                                        << "FreeBSD"
                                        << ""
                                        << ""
                                        << "unity";
    }

    void style_for_platform()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, key);
        QFETCH(QString, os);
        QFETCH(QString, desktop);
        QFETCH(QString, gamescope_display);
        QFETCH(QString, expected);
        Environment env;
        // An empty column means the variable is absent from the map, not present with an empty
        // value.
        if (!desktop.isEmpty())
            env[QStringLiteral("XDG_CURRENT_DESKTOP")] = desktop;
        if (!gamescope_display.isEmpty())
            env[QStringLiteral("GAMESCOPE_WAYLAND_DISPLAY")] = gamescope_display;
        QCOMPARE(style(options, key, os, env), expected);
    }

    void style_for_platform_reads_the_user_options()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        // The option stands after the bare "--", and the call below takes no arguments, so the
        // style has to come from the options of this App object.
        runtime::App app(
            {QStringLiteral("velmora-launcher"), QStringLiteral("--"), QStringLiteral("--titlebar=leopard")}, &clock);
        QCOMPARE(title_bar::style_for_platform(), QStringLiteral("leopard"));
    }

    // An unknown style gives the system's own bar and says so, once.
    void an_unknown_style_is_reported_once()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("velmora-launcher"), QStringLiteral("--"), QStringLiteral("--titlebar=fancy")},
                         &clock);
        // The expected message is registered before the call that prints it. Qt fails the test if
        // it never arrives, so this line also proves that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("title bar style \"fancy\" is unknown")));
        const QString chosen = title_bar::style_for_platform();
        // No style is handed in here, so the answer depends on the session the test runs in: unity
        // on an ordinary Linux desktop, none under gamescope.
        QVERIFY(chosen == QLatin1String("unity") || chosen == QLatin1String("none"));
        // A bar has a height exactly when the style is not none, whichever of the two was chosen.
        QCOMPARE(title_bar::height_for(chosen) > 0, chosen != QLatin1String("none"));
        // From here on a matching warning fails the test, so the second call must give the same
        // style silently.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("title bar style")));
        QCOMPARE(title_bar::style_for_platform(), chosen);
    }

    // The last three rows share height 0 for different reasons: none is a real style without a
    // bar, while the empty and the unknown value match no style.
    void height_for_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qreal>("height");
        QTest::newRow("vista") << "vista" << 30.0;
        QTest::newRow("unity") << "unity" << 28.0;
        QTest::newRow("leopard") << "leopard" << 24.0;
        QTest::newRow("none") << "none" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("other") << "fancy" << 0.0;
    }

    void height_for()
    {
        QFETCH(QString, value);
        QFETCH(qreal, height);
        QCOMPARE(title_bar::height_for(value), height);
        Window w(value);
        QCOMPARE(w.bar->minimumHeight(), int(height));
        // Only none hides the bar. For an empty or unknown value it stays visible with a minimum
        // height of 0 and, as checked next, without buttons.
        QCOMPARE(w.bar->isVisible(), value != QLatin1String("none"));
        if (height == 0)
            QVERIFY(w.bar->buttons().empty());
    }

    // Each button answers in a rectangle grown beyond its drawn one: 2 px outside still hits and 3
    // px outside does not. Where grown rectangles overlap, the button that comes first in the
    // stored order wins.
    void hit_test_data()
    {
        QTest::addColumn<QString>("bar_style");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("button");
        // vista at width 400: close (348, 0, 44, 19), maximize (322, 0, 26, 19), minimize (296, 0, 26, 19)
        QTest::newRow("vista close") << "vista" << QPointF(370, 10) << "close";
        // x 347 lies inside maximize's own rectangle, which runs from 322 to 348, and also inside
        // close's growth. Close is stored first and takes it.
        QTest::newRow("vista 1 px left of close, inside maximize's grown rectangle")
            << "vista" << QPointF(347, 10) << "close";
        QTest::newRow("vista 2 px left of close") << "vista" << QPointF(346.5, 10) << "close";
        QTest::newRow("vista maximize") << "vista" << QPointF(335, 10) << "maximize";
        // x 321 belongs to minimize's rectangle, from 296 to 322, but maximize's growth reaches it
        // and maximize is stored before minimize.
        QTest::newRow("vista overlap of maximize and minimize") << "vista" << QPointF(321, 10) << "maximize";
        QTest::newRow("vista minimize") << "vista" << QPointF(300, 10) << "minimize";
        QTest::newRow("vista 2 px left of minimize") << "vista" << QPointF(294, 10) << "minimize";
        // Minimize starts at 296, so 294 in the row above is 2 px away and hits, while 293 is 3 px
        // away and falls outside the growth.
        QTest::newRow("vista 3 px left of minimize") << "vista" << QPointF(293, 10) << "";
        // The buttons are 19 px high, so 20.5 is 1.5 px below them and still counts, whereas 22 in
        // the next row is 3 px below and does not.
        QTest::newRow("vista below the buttons, inside the growth") << "vista" << QPointF(370, 20.5) << "close";
        QTest::newRow("vista below the growth") << "vista" << QPointF(370, 22) << "";
        QTest::newRow("vista right of close, inside the growth") << "vista" << QPointF(393.5, 5) << "close";
        // unity: y = 5; close (8, 5, 18, 18), minimize (32, ...), maximize (56, ...)
        QTest::newRow("unity close") << "unity" << QPointF(17, 14) << "close";
        QTest::newRow("unity grown close") << "unity" << QPointF(6.5, 14) << "close";
        // Close ends at 26 and minimize starts at 32, which leaves x 29 at 3 px from both and thus
        // on no button.
        QTest::newRow("unity gap") << "unity" << QPointF(29, 14) << "";
        QTest::newRow("unity minimize") << "unity" << QPointF(41, 14) << "minimize";
        QTest::newRow("unity maximize") << "unity" << QPointF(65, 14) << "maximize";
        QTest::newRow("unity right of maximize") << "unity" << QPointF(77, 14) << "";
        // leopard: y = 5.5; close (9, 5.5, 13, 13), minimize (30, ...), maximize (51, ...)
        QTest::newRow("leopard close") << "leopard" << QPointF(15, 12) << "close";
        // Close ends at 22 and minimize starts at 30, so x 26 is 4 px away from either.
        QTest::newRow("leopard gap") << "leopard" << QPointF(26, 12) << "";
        QTest::newRow("leopard minimize") << "leopard" << QPointF(36, 12) << "minimize";
        QTest::newRow("leopard maximize") << "leopard" << QPointF(57, 12) << "maximize";
        QTest::newRow("other style has no buttons") << "fancy" << QPointF(370, 10) << "";
    }

    // The point goes straight to button_at(), with no mouse event, which allows the half-pixel
    // positions in the table.
    void hit_test()
    {
        QFETCH(QString, bar_style);
        QFETCH(QPointF, point);
        QFETCH(QString, button);
        Window w(bar_style);
        QCOMPARE(w.bar->button_at(point), button);
    }

    // The order is more than cosmetic: it settles which button wins where grown rectangles
    // overlap. Sorting vista's buttons by position would hand x 347 to maximize.
    void vista_stores_close_maximize_minimize()
    {
        Window w(QStringLiteral("vista"));
        QStringList order;
        for (const auto& [name, rect] : w.bar->buttons())
            order << name;
        QCOMPARE(order, QStringLiteral("close,maximize,minimize").split(QLatin1Char(',')));
        Window u(QStringLiteral("unity"));
        order.clear();
        for (const auto& [name, rect] : u.bar->buttons())
            order << name;
        QCOMPARE(order, QStringLiteral("close,minimize,maximize").split(QLatin1Char(',')));
    }

    // A button acts on release, and only if the release falls on the same button as the press.
    void press_move_release_does_nothing()
    {
        Window w(QStringLiteral("vista"));
        QSignalSpy closes(w.bar, &TitleBar::close_requested);
        QTest::mousePress(w.bar, Qt::LeftButton, {}, w.centre_of(QStringLiteral("close")));
        QCOMPARE(w.bar->pressed_button(), QStringLiteral("close"));
        QTest::mouseMove(w.bar, QPoint(100, 10));
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, QPoint(100, 10));
        QCOMPARE(closes.size(), 0);
        // The release ends the press even though it happened elsewhere; a name left behind here
        // would affect the next press.
        QCOMPARE(w.bar->pressed_button(), QString());

        // Pressed on minimize, released over maximize: neither happens.
        QTest::mousePress(w.bar, Qt::LeftButton, {}, w.centre_of(QStringLiteral("minimize")));
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, w.centre_of(QStringLiteral("maximize")));
        QVERIFY(!w.maximized());
        QVERIFY(!(w.window.windowState() & Qt::WindowMinimized));

        // Pressed and released on close: it asks to close.
        QTest::mouseClick(w.bar, Qt::LeftButton, {}, w.centre_of(QStringLiteral("close")));
        QCOMPARE(closes.size(), 1);
    }

    void double_click_on_a_button_toggles_twice()
    {
        Window w(QStringLiteral("unity"));
        const QPoint maximize = w.centre_of(QStringLiteral("maximize"));
        // The first click maximizes, and the test waits for that before going on. The same point
        // is used again in the larger window, so maximize must still lie under it.
        QTest::mouseClick(w.bar, Qt::LeftButton, {}, maximize);
        QTRY_VERIFY(w.maximized());
        // The double click counts as a second press on the button and toggles back on release.
        // Were it also taken as a double click on the bar, the window would toggle once too often.
        QTest::mouseDClick(w.bar, Qt::LeftButton, {}, maximize);
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, maximize);
        QTRY_VERIFY(!w.maximized());
    }

    void double_click_outside_the_buttons_toggles_once()
    {
        Window w(QStringLiteral("vista"));
        // Vista's buttons start at x 296, so (150, 15) is on the empty part of the bar, where a
        // single click changes nothing.
        QTest::mouseClick(w.bar, Qt::LeftButton, {}, QPoint(150, 15));
        QVERIFY(!w.maximized());
        QTest::mouseDClick(w.bar, Qt::LeftButton, {}, QPoint(150, 15));
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, QPoint(150, 15));
        QTRY_VERIFY(w.maximized());
    }

    void the_window_loses_its_system_frame_while_a_bar_is_shown()
    {
        Window shown(QStringLiteral("leopard"));
        // The frame is removed a little after the window is shown, so the flag is awaited and not
        // read at once.
        QTRY_VERIFY(shown.window.windowFlags() & Qt::FramelessWindowHint);
        // Changing the window flags of a shown widget hides it in Qt, so the window has to be
        // shown again as part of the change.
        QVERIFY(shown.window.isVisible());
        Window none(QStringLiteral("none"));
        QVERIFY(!none.bar->isVisible());
        QCoreApplication::processEvents(); // the deferred frame change, had there been one
        QVERIFY(!(none.window.windowFlags() & Qt::FramelessWindowHint));
    }

    // A bar set up in a part built on its own, then placed into a window not
    // shown yet: the window has no system frame from its first showing, so
    // it is not made anew (framed first, then without a frame) once shown.
    void a_window_given_a_bar_before_it_is_shown_comes_up_without_a_frame()
    {
        // The part has no parent yet, so while setup() runs the bar's top-level widget is the part
        // and not the window it ends up in. The window's layout takes the part over later, and the
        // window then deletes it.
        auto* part = new QWidget;
        auto* column = new QVBoxLayout(part);
        auto* bar = new TitleBar(part);
        column->addWidget(bar);
        bar->setup(QStringLiteral("vista"), QStringLiteral("Velmora Launcher"), QImage());
        QWidget window;
        window.resize(400, 300);
        (new QVBoxLayout(&window))->addWidget(part);
        // This is read before show(): the flag has to be set when the bar enters the window, not
        // when the window appears.
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A change of frame after showing would create a new native window with another id, so an
        // unchanged id proves that there was none.
        const WId shown_as = window.winId();
        QCoreApplication::processEvents(); // the deferred frame change, had there been one
        QCOMPARE(window.winId(), shown_as);
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    }

    void hover_follows_the_pointer()
    {
        Window w(QStringLiteral("leopard"));
        QTest::mouseMove(w.bar, w.centre_of(QStringLiteral("minimize")));
        QTRY_COMPARE(w.bar->hovered(), QStringLiteral("minimize"));
        // (200, 12) is on the bar but right of the leopard buttons, so the hover has to be cleared
        // by a move within the bar and not by leaving it.
        QTest::mouseMove(w.bar, QPoint(200, 12));
        QTRY_COMPARE(w.bar->hovered(), QString());
    }

    // A press outside the buttons moves the window only once the held
    // pointer travels: a tap (press and release with no time and no motion
    // between them) must not leave a system move waiting for a release that
    // has already happened.
    void the_window_moves_only_when_the_held_pointer_travels_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("travel");
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("moves");
        QTest::newRow("tap") << QPoint(150, 15) << QPoint(0, 0) << true << 0;
        // The pointer ends only 1 px away in each direction, too little to count as a drag even
        // though the button is held.
        QTest::newRow("jitter below the distance") << QPoint(150, 15) << QPoint(1, 1) << true << 0;
        // The travel comes in three motion events, and the expected count is 1: a move starts once
        // per press, not once per event.
        QTest::newRow("drag") << QPoint(150, 15) << QPoint(12, 4) << true << 1;
        QTest::newRow("motion after the release") << QPoint(150, 15) << QPoint(12, 4) << false << 0;
        // The point (-1, -1) is a marker that the test replaces with the centre of minimize, since
        // button positions are not known until a window exists.
        QTest::newRow("drag from a button") << QPoint(-1, -1) << QPoint(12, 4) << true << 0;
    }

    void the_window_moves_only_when_the_held_pointer_travels()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, travel);
        QFETCH(bool, held);
        QFETCH(int, moves);
        Window w(QStringLiteral("vista"));
        if (press == QPoint(-1, -1))
            press = w.centre_of(QStringLiteral("minimize"));
        // The spy is attached before the press, so a move started by the press alone would be
        // counted as well.
        QSignalSpy started(w.bar, &TitleBar::move_started);
        QTest::mousePress(w.bar, Qt::LeftButton, {}, press);
        // In the row without a held button the release comes before the motion, which then carries
        // no button.
        if (!held)
            QTest::mouseRelease(w.bar, Qt::LeftButton, {}, press);
        // The travel is split into thirds, rounded to whole pixels: (12, 4) becomes offsets (4,
        // 1), (8, 3) and (12, 4) from the press.
        for (int step = 1; step <= 3; ++step)
            move_pointer(w.bar, press + travel * step / 3, held ? Qt::LeftButton : Qt::NoButton);
        if (held)
            QTest::mouseRelease(w.bar, Qt::LeftButton, {}, press + travel);
        QCOMPARE(started.size(), moves);
        // Motion after the release never starts a move.
        move_pointer(w.bar, press + travel * 3, Qt::NoButton);
        QCOMPARE(started.size(), moves);
        QVERIFY(!w.maximized());
    }

    // Two quick clicks on the bar maximize, and neither press moves the
    // window on its own.
    void a_fast_double_click_maximizes_without_moving()
    {
        Window w(QStringLiteral("unity"));
        QSignalSpy started(w.bar, &TitleBar::move_started);
        const QPoint at(200, 14);
        QTest::mouseClick(w.bar, Qt::LeftButton, {}, at);
        // The second press arrives as a press and a double click with one time stamp.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w.bar->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // Both events carry the same time stamp, so the bar cannot tell them apart by time and
        // must treat them as one second press.
        press.setTimestamp(4242);
        QApplication::sendEvent(w.bar, &press);
        QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), w.bar->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        twice.setTimestamp(4242);
        QApplication::sendEvent(w.bar, &twice);
        // The button is still held during this motion, so it would be a drag if the press before
        // the double click had left one waiting.
        move_pointer(w.bar, at + QPoint(6, 0), Qt::LeftButton); // a hand's tremble after the second press
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, at + QPoint(6, 0));
        // The count is read after the window is maximized, so a move started at any point up to
        // then is included.
        QTRY_VERIFY(w.maximized());
        QCOMPARE(started.size(), 0);
    }

    // The vista title is dark ink in a light halo: where the title's own
    // glyphs cover a pixel fully, it has the ink's colour, and around the
    // glyphs the halo is lighter than the bar behind.
    void the_vista_title_is_dark_ink_in_a_light_halo()
    {
        Window w(QStringLiteral("vista"));
        const QImage bar = w.bar->grab().toImage();
        // This second picture holds the title's glyphs alone, without halo or background. It
        // serves as a mask: alpha 255 marks the pixels that a glyph covers completely, leaving out
        // the blended edges.
        QImage glyphs(bar.size(), QImage::Format_ARGB32_Premultiplied);
        glyphs.fill(Qt::transparent);
        {
            QPainter painter(&glyphs);
            painter.setFont(w.bar->title_font());
            painter.setPen(Qt::black);
            // The mask is right only if the text sits exactly where the bar draws it: from x 8,
            // with the baseline 5 px below the middle, which is y 20 for a bar 30 px high. If the
            // title moves in the bar, this position has to move with it.
            painter.drawText(QPointF(8, bar.height() / 2.0 + 5), w.bar->title());
        }
        int covered = 0;
        int worst = 0;
        int lightest = 0;
        for (int y = 0; y < bar.height(); ++y) {
            // The scan stops where the title's text ends, so the bright parts of the buttons
            // cannot pass for the halo.
            for (int x = 0; x < 8 + QFontMetrics(w.bar->title_font()).horizontalAdvance(w.bar->title()); ++x) {
                if (qAlpha(glyphs.pixel(x, y)) == 255) {
                    ++covered;
                    worst = std::max(worst, channel_difference(bar.pixel(x, y), qRgb(0x0b, 0x1a, 0x26)));
                }
                lightest = std::max(lightest, qGray(bar.pixel(x, y)));
            }
        }
        // Without this check a title that drew nothing would pass the next one, because `worst`
        // would still be 0.
        QVERIFY(covered > 20);
        QVERIFY2(worst <= 16, qPrintable(QString::number(worst)));
        // The middle of the bar, x 200 at width 400, lies left of the buttons and stands for the
        // bar's plain background.
        const int behind = qGray(bar.pixel(bar.width() / 2, bar.height() / 2));
        QVERIFY2(lightest > behind + 20, qPrintable(QStringLiteral("%1 %2").arg(lightest).arg(behind)));
    }

    // The hovered close button casts a round red glow of radius 16, 4 px
    // below its centre, over the bar below the button.
    void the_hovered_vista_close_casts_a_red_glow()
    {
        Window w(QStringLiteral("vista"));
        // The picture without hover is taken first, from the same window, so the glow is the only
        // thing meant to differ between the two.
        const QImage plain = w.bar->grab().toImage();
        QTest::mouseMove(w.bar, w.centre_of(QStringLiteral("close")));
        QTRY_COMPARE(w.bar->hovered(), QStringLiteral("close"));
        const QImage lit = w.bar->grab().toImage();
        const QPoint centre = w.centre_of(QStringLiteral("close"));
        // With close's centre at (370, 10) the glow is centred near y 14 and reaches down to about
        // y 30, so y 26 is inside it. The point 30 px to the left, x 340, is well past the 16 px
        // radius.
        const QPoint below_button(centre.x(), 26); // inside the glow, under the 19 px button
        const int before = qRed(plain.pixel(below_button));
        const int after = qRed(lit.pixel(below_button));
        QVERIFY2(after - before > 25, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        QCOMPARE(lit.pixel(centre.x() - 30, 26), plain.pixel(centre.x() - 30, 26)); // beyond its radius
    }

    // The traffic lights have no held look: a held button looks as it does
    // under the pointer.
    void a_held_leopard_button_looks_as_a_hovered_one()
    {
        Window w(QStringLiteral("leopard"));
        const QPoint close = w.centre_of(QStringLiteral("close"));
        // The pointer is placed on the button before the first picture, so that the second differs
        // from it by the press alone.
        QTest::mouseMove(w.bar, close);
        QTRY_COMPARE(w.bar->hovered(), QStringLiteral("close"));
        const QImage hovered = w.bar->grab().toImage();
        QTest::mousePress(w.bar, Qt::LeftButton, {}, close);
        QCOMPARE(w.bar->pressed_button(), QStringLiteral("close"));
        const QImage held = w.bar->grab().toImage();
        // The release falls away from the button, which ends the press without asking to close.
        QTest::mouseRelease(w.bar, Qt::LeftButton, {}, QPoint(200, 12));
        QCOMPARE(held, hovered);
    }

    void the_vista_icon_is_drawn_at_the_screens_pixel_ratio()
    {
        // Fine stripes: an icon made for 16 device pixels and blown up to 32
        // smears them; one scaled for 32 keeps them.
        QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
        // The stripes are 16 px wide on a 256 px icon. Scaled to 32 px they are still 2 px each,
        // but at 16 px only 1 px each, and enlarging that again blurs their edges.
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x)
                icon.setPixel(x, y, (x / 16) % 2 ? qRgb(250, 250, 250) : qRgb(10, 10, 10));
        }
        TitleBar bar;
        bar.resize(400, 30);
        bar.setup(QStringLiteral("vista"), QStringLiteral("Velmora Launcher"), icon);
        // 800 by 60 device pixels at ratio 2 are the bar's 400 by 30 logical ones, so a
        // double-density screen is imitated on any machine.
        QImage picture(800, 60, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(2);
        picture.fill(Qt::black);
        bar.render(&picture);
        // The icon takes 16 logical pixels, 32 in the picture. It sits at logical (8, 7), centred
        // in the 30 px height, which is why the loop below reads from device position (16, 14).
        const QImage expected = icon.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int worst = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x)
                worst = std::max(worst, channel_difference(picture.pixel(16 + x, 14 + y), expected.pixel(x, y)));
        }
        // The small tolerance allows for rounding in the drawing, while a smeared stripe between
        // 10 and 250 would be far beyond it.
        QVERIFY2(worst <= 8, qPrintable(QString::number(worst)));
    }

    void resize_edges_grip_the_window_edges()
    {
        Window w(QStringLiteral("unity"));
        // The grips are made after the bar, as a child of the same window, so they lie above it
        // and get the press first where the two overlap.
        auto* edges = new ResizeEdges(&w.window);
        edges->show();
        QCOMPARE(edges->geometry(), w.window.rect());
        // The window is 400 by 300, the edges are 6 px thick and the corners 12 px square. The
        // right edge thus starts at 400 - 6 = 394, and the bottom right corner at (388, 288).
        const struct {
            const char* name;
            QRect rect;
            Qt::CursorShape cursor;
        } expected[] = {
            {"Grip_top", QRect(0, 0, 400, 6), Qt::SizeVerCursor},
            {"Grip_bottom", QRect(0, 294, 400, 6), Qt::SizeVerCursor},
            {"Grip_left", QRect(0, 0, 6, 300), Qt::SizeHorCursor},
            {"Grip_right", QRect(394, 0, 6, 300), Qt::SizeHorCursor},
            {"Grip_top_left", QRect(0, 0, 12, 12), Qt::SizeFDiagCursor},
            {"Grip_top_right", QRect(388, 0, 12, 12), Qt::SizeBDiagCursor},
            {"Grip_bottom_left", QRect(0, 288, 12, 12), Qt::SizeBDiagCursor},
            {"Grip_bottom_right", QRect(388, 288, 12, 12), Qt::SizeFDiagCursor},
        };
        for (const auto& grip : expected) {
            // The grips are found by object name, so these names are part of what the test holds
            // fixed.
            auto* widget = edges->findChild<QWidget*>(QLatin1String(grip.name));
            QVERIFY2(widget, grip.name);
            QCOMPARE(widget->geometry(), grip.rect);
            QCOMPARE(widget->cursor().shape(), grip.cursor);
        }
        // Corners lie above edges; the middle of the window is left to its content.
        QCOMPARE(w.window.childAt(3, 3)->objectName(), QStringLiteral("Grip_top_left"));
        QCOMPARE(w.window.childAt(200, 3)->objectName(), QStringLiteral("Grip_top"));
        // At y 14 the point is below the 6 px top grip. The bar has to be found there although the
        // widget holding the grips spans the whole window.
        QCOMPARE(w.window.childAt(200, 14), w.bar);
        w.window.resize(500, 320);
        // The grips follow the window's size: the corner moves to 500 - 12 = 488 and 320 - 12 =
        // 308.
        QTRY_COMPARE(edges->findChild<QWidget*>(QStringLiteral("Grip_bottom_right"))->geometry(),
                     QRect(488, 308, 12, 12));

        // While windowed a press on a grip resizes from its edge or corner.
        QSignalSpy resizes(edges, &ResizeEdges::resize_started);
        auto* top = edges->findChild<QWidget*>(QStringLiteral("Grip_top"));
        auto* corner = edges->findChild<QWidget*>(QStringLiteral("Grip_bottom_right"));
        QTest::mouseClick(corner, Qt::LeftButton, {}, QPoint(6, 6));
        // The right button must not start a resize, so the count checked next is 1, from the
        // corner click alone.
        QTest::mouseClick(top, Qt::RightButton, {}, QPoint(100, 3));
        QCOMPARE(resizes.size(), 1);
        // The signal carries the edges to resize from, and a corner reports both of its edges
        // together.
        QCOMPARE(resizes.at(0).at(0).value<Qt::Edges>(), Qt::BottomEdge | Qt::RightEdge);

        // While maximized a press on a grip does nothing and stops there.
        w.window.showMaximized();
        QTRY_VERIFY(w.maximized());
        QSignalSpy closes(w.bar, &TitleBar::close_requested);
        // This point is above unity's close button, which spans x 8 to 26 and starts at y 5, with
        // its growth reaching up to y 3. A press that got through the grip could land on the
        // button, so pressed_button() has to stay empty.
        QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(17, 3));
        QVERIFY(w.maximized());
        // The count is still the 1 from the corner click made while the window was not maximized.
        QCOMPARE(resizes.size(), 1);
        QCOMPARE(w.bar->pressed_button(), QString());
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestTitleBar)
#include "test_title_bar.moc"

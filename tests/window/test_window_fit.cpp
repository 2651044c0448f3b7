// The launcher's window on screens of three sizes, at the scale the test
// runs at (QT_SCALE_FACTOR 1, 1.5 and 2 are three runs): the first size and
// every restore lie inside the screen's available area, a minimum size keeps
// the layout whole where the screen has room, and the friends panel keeps
// clear of the bottom bar.
#include "window/friends_panel.h"
#include "window/main.h"
#include "window/shell.h"

#include "launcher/account.h"
#include "launcher/installer.h"
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "runtime/window_fit.h"
#include "support/memory_store.h"
#include "support/test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>

using runtime::window_fit::first_frame;
using runtime::window_fit::fitted;
using runtime::window_fit::MINIMUM_SIZE;
using runtime::window_fit::minimum_size;

namespace {

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT

    test_support::TempUserData _data;
    test_support::MemoryStore _store;
    runtime::FrameClock _clock{runtime::FrameClock::Mode::Manual};
    std::unique_ptr<runtime::App> _app;
    std::unique_ptr<runtime::MainWindow> _main_window;

    QWidget* _window() { return _main_window->window(); }
    window::Shell& _shell() { return static_cast<LauncherWindow*>(_app->scenes().current_root())->shell(); }
    void _settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            _clock.tick(1.0 / 60.0);
        }
    }

    // The launcher's window, made for `screen` and shown there.
    void _open_on(QScreen* screen)
    {
        _app = std::make_unique<runtime::App>(QStringList{QStringLiteral("velmora-launcher")}, &_clock);
        _main_window = std::make_unique<runtime::MainWindow>(*_app);
        // Made on that screen, where the system would place it.
        _window()->setScreen(screen);
        _window()->move(screen->availableGeometry().topLeft());
        _app->scenes().register_scene(QStringLiteral("launcher/main"),
                                      [](runtime::App& app) { return new LauncherWindow(app); });
        QVERIFY(_app->scenes().change_now(QStringLiteral("launcher/main")));
        QVERIFY(QTest::qWaitForWindowExposed(_window()));
        _settle();
        QCOMPARE(_window()->screen(), screen);
    }

    void _check_fits(const QString& when)
    {
        const QRect available = _window()->screen()->availableGeometry();
        const QRect frame = _window()->frameGeometry();
        QVERIFY2(available.contains(frame),
                 qPrintable(QStringLiteral("%1: %2 outside %3").arg(when, describe(frame), describe(available))));
        const QSize minimum = _window()->minimumSize();
        QVERIFY2(minimum.width() <= available.width() && minimum.height() <= available.height(), qPrintable(when));
        QCOMPARE(minimum, MINIMUM_SIZE.boundedTo(available.size()));
        // The layout is whole at the minimum size.
        const QSize whole = _app->scenes()
                                .current_root()
                                ->findChild<QWidget*>(QStringLiteral("Frame"), Qt::FindDirectChildrenOnly)
                                ->minimumSizeHint();
        QVERIFY2(
            whole.width() <= MINIMUM_SIZE.width() && whole.height() <= MINIMUM_SIZE.height(),
            qPrintable(QStringLiteral("%1: the layout needs %2x%3").arg(when).arg(whole.width()).arg(whole.height())));
    }

private Q_SLOTS:
    void init()
    {
        account::store = &_store;
        installer::use_root({});
    }
    void cleanup()
    {
        _main_window.reset();
        _app.reset();
        account::store = nullptr;
    }

    // --- the rule on its own ---

    void fitting_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect laptop(0, 0, 1280, 720);
        QTest::newRow("fits already: unchanged") << QRect(10, 20, 1000, 600) << laptop << QRect(10, 20, 1000, 600);
        QTest::newRow("too tall: shrunk and moved up")
            << QRect(0, 0, 2560, 1520) << QRect(0, 0, 1280, 690) << QRect(0, 0, 1280, 690);
        QTest::newRow("hanging off the right and bottom: moved back")
            << QRect(900, 500, 1000, 600) << laptop << QRect(280, 120, 1000, 600);
        QTest::newRow("left of the area: moved right")
            << QRect(-300, 0, 1000, 600) << QRect(64, 0, 1216, 720) << QRect(64, 0, 1000, 600);
        QTest::newRow("smaller than the minimum: grown") << QRect(0, 0, 220, 100) << laptop << QRect(0, 0, 1000, 560);
        QTest::newRow("a screen smaller than the minimum: the screen's size")
            << QRect(0, 0, 1280, 760) << QRect(0, 0, 683, 400) << QRect(0, 0, 683, 400);
    }
    void fitting()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(fitted(frame, available, minimum_size(available.size())), expected);
    }

    void first_frame_is_centred_and_fits()
    {
        QCOMPARE(first_frame(QSize(1280, 760), QRect(0, 0, 2560, 1400), minimum_size(QSize(2560, 1400))),
                 QRect(640, 320, 1280, 760));
        QCOMPARE(first_frame(QSize(1280, 760), QRect(0, 30, 1024, 570), minimum_size(QSize(1024, 570))),
                 QRect(0, 30, 1024, 570));
    }

    // --- the launcher's window ---

    void the_window_fits_every_screen_data()
    {
        QTest::addColumn<int>("screen");
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            const QSize s = screens.at(i)->size();
            QTest::addRow("%dx%d logical", s.width(), s.height()) << i;
        }
    }
    void the_window_fits_every_screen()
    {
        QFETCH(int, screen);
        QScreen* on = QGuiApplication::screens().at(screen);
        _open_on(on);
        _check_fits(QStringLiteral("first showing"));

        // Maximized and restored: back inside.
        _window()->showMaximized();
        _settle();
        _window()->showNormal();
        _settle();
        _check_fits(QStringLiteral("restored"));

        // A corner drag cannot shrink it below its minimum.
        _window()->resize(220, 100);
        _settle();
        QVERIFY(_window()->width() >= std::min(MINIMUM_SIZE.width(), on->availableGeometry().width()));
        QVERIFY(_window()->height() >= std::min(MINIMUM_SIZE.height(), on->availableGeometry().height()));

        // Brought over from the largest screen at its largest: it fits here.
        QScreen* largest = QGuiApplication::screens().last();
        if (largest != on) {
            _window()->setScreen(largest);
            _window()->setGeometry(largest->availableGeometry());
            _settle();
            _window()->setScreen(on);
            _window()->move(on->availableGeometry().topLeft());
            _settle();
            _check_fits(QStringLiteral("moved from the largest screen"));
        }
    }

    // A game run inside the launcher replaces the launcher's scene, title
    // bar and all: the window gets the system's frame back, so it can still
    // be moved and minimized; back in the launcher, its own bar is the frame.
    void a_scene_without_a_title_bar_has_the_system_frame()
    {
        _open_on(QGuiApplication::primaryScreen());
        _app->scenes().register_scene(QStringLiteral("game/main"), [](runtime::App&) { return new QWidget; });
        QVERIFY(_window()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(_app->scenes().change_now(QStringLiteral("game/main")));
        _settle();
        QVERIFY(!(_window()->windowFlags() & Qt::FramelessWindowHint));
        QVERIFY(_window()->isVisible());
        QVERIFY(_app->scenes().change_now(QStringLiteral("launcher/main")));
        _settle();
        QVERIFY(_window()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(_window()->isVisible());
    }

    // Where the screen has room for the whole layout, the friends panel
    // covers neither the action button nor the bottom bar's rim.
    void the_friends_panel_keeps_clear_of_the_bottom_bar_data() { the_window_fits_every_screen_data(); }
    void the_friends_panel_keeps_clear_of_the_bottom_bar()
    {
        QFETCH(int, screen);
        QScreen* on = QGuiApplication::screens().at(screen);
        account::save(QStringLiteral("session-of-ayla"), QStringLiteral("Ayla"));
        _open_on(on);
        _shell().toggle_friends();
        _settle();
        QWidget* panel = _shell().friends_panel;
        QWidget* root = _app->scenes().current_root();
        QVERIFY(panel && panel->isVisible());
        auto* bottom_bar = root->findChild<QWidget*>(QStringLiteral("BottomBar"));
        auto* action = root->findChild<QPushButton*>(QStringLiteral("Action"));
        QVERIFY(bottom_bar && action);
        const QRect panel_rect(panel->mapTo(root, QPoint(0, 0)), panel->size());
        const QRect bar_rect(bottom_bar->mapTo(root, QPoint(0, 0)), bottom_bar->size());
        const QRect action_rect(action->mapTo(root, QPoint(0, 0)), action->size());
        QVERIFY2(!panel_rect.intersects(action_rect),
                 qPrintable(describe(panel_rect) + QLatin1Char(' ') + describe(action_rect)));
        QVERIFY2(panel_rect.bottom() < bar_rect.top(),
                 qPrintable(describe(panel_rect) + QLatin1Char(' ') + describe(bar_rect)));
        _check_fits(QStringLiteral("signed in"));
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"

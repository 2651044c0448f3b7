// The launcher's window on a Wayland compositor (a headless Weston, see
// under_weston.sh): it comes up without the system's frame and with its own
// title bar, and a drag on the bar or a press on a resize grip hands the
// move or resize to the compositor.
#include "window/shell.h"
#include "window/title_bar.h"

#include "runtime/main_window.h"
#include "support/test_support.h"
#include "support/window_rig.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

// With VELMORA_WAYLAND_SHOTS naming a folder, the compositor's output as
// `name`.png there (weston-screenshooter, which needs weston's --debug). The
// window keeps answering the compositor meanwhile.
void shot(const QString& name)
{
    const QString folder = qEnvironmentVariable("VELMORA_WAYLAND_SHOTS");
    if (folder.isEmpty())
        return;
    QProcess screenshooter;
    screenshooter.setWorkingDirectory(folder);
    screenshooter.start(QStringLiteral("weston-screenshooter"), {});
    QVERIFY(test_support::wait_for_io([&] { return screenshooter.state() == QProcess::NotRunning; }));
    QDir dir(folder);
    const QStringList taken = dir.entryList({QStringLiteral("wayland-screenshot-*.png")}, QDir::Files, QDir::Time);
    QVERIFY2(!taken.isEmpty(), screenshooter.readAllStandardError().constData());
    dir.remove(name + QStringLiteral(".png"));
    QVERIFY(dir.rename(taken.first(), name + QStringLiteral(".png")));
}

class TestWaylandWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::WindowRig> _rig;

    QWindow* _handle() { return _rig->main_window().window()->windowHandle(); }
    QPoint _in_window(QWidget* widget, QPoint at) { return widget->mapTo(_rig->main_window().window(), at); }

private Q_SLOTS:
    void init()
    {
        _rig = std::make_unique<test_support::WindowRig>();
        _rig->start({QStringLiteral("--titlebar=unity")});
        QVERIFY(QTest::qWaitForWindowExposed(_rig->main_window().window()));
    }
    void cleanup() { _rig.reset(); }

    void the_window_has_its_own_title_bar()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        QWidget* window = _rig->main_window().window();
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        auto* bar = _rig->find<title_bar::TitleBar>(QStringLiteral("TitleBar"));
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->style_name(), QStringLiteral("unity"));
        QCOMPARE(bar->height(), 28);
        shot(QStringLiteral("wayland-window"));
    }

    void a_drag_on_the_bar_moves_the_window()
    {
        auto* bar = _rig->find<title_bar::TitleBar>(QStringLiteral("TitleBar"));
        QSignalSpy moves(bar, &title_bar::TitleBar::move_started);
        const QPoint at = _in_window(bar, QPoint(300, 14));
        QTest::mousePress(_handle(), Qt::LeftButton, {}, at);
        QTest::mouseMove(_handle(), at + QPoint(12, 4));
        QTest::mouseMove(_handle(), at + QPoint(40, 10));
        QTest::mouseRelease(_handle(), Qt::LeftButton, {}, at + QPoint(40, 10));
        QCOMPARE(moves.size(), 1);
    }

    void a_press_on_a_grip_resizes_the_window()
    {
        auto* edges = _rig->find<title_bar::ResizeEdges>(QStringLiteral("ResizeEdges"));
        QVERIFY(edges);
        QSignalSpy resizes(edges, &title_bar::ResizeEdges::resize_started);
        QWidget* grip = _rig->find(QStringLiteral("Grip_bottom_right"));
        QVERIFY(grip);
        const QPoint at = _in_window(grip, grip->rect().center());
        QTest::mousePress(_handle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(_handle(), Qt::LeftButton, {}, at);
        QCOMPARE(resizes.size(), 1);
        QCOMPARE(resizes.first().first().value<Qt::Edges>(), Qt::BottomEdge | Qt::RightEdge);
    }
};

QTEST_MAIN(TestWaylandWindow)
#include "test_wayland_window.moc"

/*
 * Checks how the main window hosts the root widgets of scenes, frees them and changes its mode.
 * Before each test init() builds a manual clock, an app on that clock and three registered scenes;
 * a test then makes a MainWindow on the stack if it needs a host. Scenes are changed at once with
 * change_now() or at the next tick with change_to(). QPointers, which turn null when their widget
 * is deleted, show when a root is freed.
 */
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(runtime::WindowMode)

namespace {

// The name is captured by value because the factory runs long after this call has returned. It
// serves as text and as object name, and the tests know the scene by the latter. The label is made
// without a parent; the window becomes its parent when the scene is shown.
runtime::SceneFactory _label(const QString& name)
{
    return [name](runtime::App&) -> QWidget* {
        auto* label = new QLabel(name);
        label->setObjectName(name);
        return label;
    };
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        _clock = std::make_unique<runtime::FrameClock>(runtime::FrameClock::Mode::Manual);
        // The app gets a bare pointer to the clock, so the clock has to exist first.
        _app = std::make_unique<runtime::App>(QStringList{QStringLiteral("velmora-launcher")}, _clock.get());
        _app->scenes().register_scene(QStringLiteral("a"), _label(QStringLiteral("A")));
        _app->scenes().register_scene(QStringLiteral("b"), _label(QStringLiteral("B")));
        // A factory may return null, which means a scene that has no window content. The name boot
        // is used for this in the tests below.
        _app->scenes().register_scene(QStringLiteral("boot"), [](runtime::App&) -> QWidget* { return nullptr; });
    }
    void cleanup()
    {
        // The app goes before the clock that it points to.
        _app.reset();
        _clock.reset();
    }

    void a_scene_is_shown_in_the_window_and_freed_when_the_next_begins()
    {
        runtime::MainWindow main_window(*_app);
        QCOMPARE(runtime::MainWindow::of(*_app), &main_window);
        QVERIFY(_app->scenes().change_now(QStringLiteral("a")));
        QPointer<QWidget> first = _app->scenes().current_root();
        QVERIFY(first);
        QCOMPARE(first->objectName(), QStringLiteral("A"));
        QCOMPARE(first->parentWidget(), main_window.window());
        QCOMPARE(main_window.window()->objectName(), QStringLiteral("MainWindow"));
        QVERIFY(main_window.window()->isVisible());

        // change_to() only asks for the change. The old root is still alive on the next line and
        // goes with the tick after it.
        QVERIFY(_app->scenes().change_to(QStringLiteral("b")));
        QVERIFY(first);
        _clock->tick(1.0 / 60);
        QVERIFY(!first);
        QPointer<QWidget> second = _app->scenes().current_root();
        QCOMPARE(second->objectName(), QStringLiteral("B"));
        QCOMPARE(_app->scenes().current_path(), QStringLiteral("b"));

        // A scene without a window ends the one before it too.
        QVERIFY(_app->scenes().change_now(QStringLiteral("boot")));
        QVERIFY(!second);
        QVERIFY(!_app->scenes().current_root());
    }

    // Deleting the root here stands for a scene that deletes its own widget. The scenes have to
    // notice this, report no root, and leave the dead widget alone when the next scene begins.
    void a_root_freed_by_its_own_code_is_not_freed_again()
    {
        runtime::MainWindow main_window(*_app);
        QVERIFY(_app->scenes().change_now(QStringLiteral("a")));
        delete _app->scenes().current_root();
        QVERIFY(!_app->scenes().current_root());
        QVERIFY(_app->scenes().change_now(QStringLiteral("b")));
        QCOMPARE(_app->scenes().current_root()->objectName(), QStringLiteral("B"));
    }

    void the_window_going_frees_its_scene_and_leaves_the_scenes_without_a_host()
    {
        // Declared outside the block so that it can still be asked after the window is gone.
        QPointer<QWidget> root;
        {
            runtime::MainWindow main_window(*_app);
            QVERIFY(_app->scenes().change_now(QStringLiteral("a")));
            root = _app->scenes().current_root();
            QVERIFY(root);
        }
        QVERIFY(!root);
        // The window also withdraws as host, so nothing is left pointing at the destroyed object.
        QCOMPARE(_app->scenes().host(), nullptr);
        QCOMPARE(runtime::MainWindow::of(*_app), nullptr);
        QVERIFY(!_app->scenes().current_root());
    }

    // No MainWindow is made here. The scene that returns null runs all the same, while one that
    // returns a widget is refused with a message.
    void without_a_window_only_scenes_that_need_none_run()
    {
        QVERIFY(_app->scenes().change_now(QStringLiteral("boot")));
        QPointer<QLabel> orphan;
        // The factory stores its widget in the test's own pointer, since a refused scene cannot be
        // reached through current_root().
        _app->scenes().register_scene(QStringLiteral("orphan"), [&orphan](runtime::App&) -> QWidget* {
            orphan = new QLabel();
            return orphan;
        });
        // Has to come before the change that logs the message. It also makes the test fail if the
        // message never arrives.
        QTest::ignoreMessage(QtCriticalMsg, "The scene orphan made a window, but this process has no main window.");
        QVERIFY(!_app->scenes().change_now(QStringLiteral("orphan")));
        QVERIFY(orphan);
        QVERIFY(!orphan->isVisible());
        // The refused widget was neither shown nor freed, so the test has to delete it.
        delete orphan.data();
    }

    void window_modes_data()
    {
        QTest::addColumn<runtime::WindowMode>("mode");
        QTest::newRow("maximized") << runtime::WindowMode::Maximized;
        QTest::newRow("fullscreen") << runtime::WindowMode::Fullscreen;
        QTest::newRow("minimized") << runtime::WindowMode::Minimized;
        QTest::newRow("windowed") << runtime::WindowMode::Windowed;
    }
    void window_modes()
    {
        QFETCH(runtime::WindowMode, mode);
        runtime::MainWindow main_window(*_app);
        QCOMPARE(main_window.mode(), runtime::WindowMode::Windowed);
        // From another mode, so that returning to windowed is a change too.
        main_window.set_mode(mode == runtime::WindowMode::Windowed ? runtime::WindowMode::Maximized
                                                                   : runtime::WindowMode::Windowed);
        // For the windowed row the modes run windowed, maximized, windowed. For the others the
        // first call keeps the starting mode and this one makes the change.
        main_window.set_mode(mode);
        QCOMPARE(main_window.mode(), mode);
    }

private:
    // Declared before the app, so that it would be destroyed after it even without cleanup().
    std::unique_ptr<runtime::FrameClock> _clock;
    std::unique_ptr<runtime::App> _app;
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

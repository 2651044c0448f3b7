/*
 * Exercises the runtime's node tree, its content scaling and its scene switching. The tree and
 * scene tests build an App on a FrameClock in manual mode, so a frame ends when the test calls
 * tick; checks before and after a tick show which work waits for the end of the frame and which
 * happens at once. The scaling test is table driven and needs no App. The scene test writes a real
 * pack into a temporary directory, mounts it and follows one label from its scene file into the
 * window.
 */
#include "pack_builder.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/main_window.h"
#include "runtime/nodes.h"
#include "runtime/resources.h"
#include "runtime/scaled_view.h"
#include "runtime/scenes.h"
#include "runtime/tree.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace {

using runtime::ContentScale;
using Stretch = ContentScale::Stretch;
using Aspect = ContentScale::Aspect;

// The node starts without a parent; the tests either hand it to a tree or pass it on for freeing.
runtime::Node* named(const char* name)
{
    auto* node = new runtime::Node();
    node->setObjectName(QLatin1String(name));
    return node;
}

// Reads the order back as object names, so a failed comparison prints which node sits where rather
// than pointers.
QStringList names(const runtime::Tree& tree)
{
    QStringList list;
    for (const QObject* node : tree.global_nodes())
        list << node->objectName();
    return list;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the rows
// for the test of the same name. As the class is declared in a source file, its moc output has to
// be included after it.
class TestTree : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void global_nodes_keep_their_order_and_are_freed_at_the_end_of_the_frame()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("test")}, &clock);
        runtime::Tree& tree = app.tree();
        runtime::Node* music = named("Music");
        tree.add_child(music);
        tree.add_child(named("Save"));
        tree.add_child(named("Net"));
        QVERIFY(music->inside_tree());
        QCOMPARE(music->ready_count(), 1);
        QCOMPARE(tree.find_child(QStringLiteral("Net")), tree.global_nodes().at(2));
        // Lookup by name is case sensitive: "net" must not find "Net".
        QVERIFY(!tree.find_child(QStringLiteral("net")));

        // Index 2 is the last place among three, so Music, Save, Net becomes Save, Net, Music.
        tree.move_child(music, 2);
        QCOMPARE(names(tree), (QStringList{QStringLiteral("Save"), QStringLiteral("Net"), QStringLiteral("Music")}));
        // An index below zero is expected to end up at the front instead of being refused.
        tree.move_child(music, -5);
        QCOMPARE(tree.index_of(music), 0);

        tree.remove_child(music);
        QVERIFY(!music->inside_tree());
        QCOMPARE(music->parent(), nullptr);
        QCOMPARE(names(tree), (QStringList{QStringLiteral("Save"), QStringLiteral("Net")}));
        // The guarded pointer turns null when the node is destroyed, which tells deletion apart
        // from mere removal from the tree.
        QPointer<runtime::Node> freed(music);
        tree.free_at_end_of_frame(music);
        QVERIFY(freed);
        clock.tick(1.0 / 60);
        QVERIFY(!freed);
        // One whose frame never ends goes with the root.
        QPointer<runtime::Node> unfreed;
        {
            runtime::Tree other(app);
            runtime::Node* last = named("Last");
            unfreed = last;
            other.add_child(last);
            other.remove_child(last);
            other.free_at_end_of_frame(last);
            // The node is no longer a child here, so its deletion below can only come from the
            // queue of nodes waiting for the end of the frame.
            QCOMPARE(other.child_count(), 0);
        }
        QVERIFY(!unfreed);

        // A node deleted by its owner leaves the order.
        delete tree.find_child(QStringLiteral("Save"));
        QCOMPARE(names(tree), QStringList{QStringLiteral("Net")});
    }

    // Enums travel through the table as int and are cast back in the test. "viewport" is the part
    // of the window that is drawn to, in window pixels; "logical" is the size the scene is laid
    // out at.
    void content_scale_fits_the_window_data()
    {
        QTest::addColumn<int>("stretch");
        QTest::addColumn<int>("aspect");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRectF>("viewport");
        QTest::addColumn<QSizeF>("logical");
        const int canvas = int(Stretch::CanvasItems);
        // Base 1280×720 throughout.
        QTest::newRow("off: the window's own size") << int(Stretch::Disabled) << int(Aspect::Keep) << QSize(1000, 1000)
                                                    << QRectF(0, 0, 1000, 1000) << QSizeF(1000, 1000);
        // The scale is the smaller of 1920/1280 = 1.5 and 720/720 = 1, so the picture stays 1280
        // wide and the spare 640 pixels split into 320 on either side.
        QTest::newRow("keep, wide window: side bars")
            << canvas << int(Aspect::Keep) << QSize(1920, 720) << QRectF(320, 0, 1280, 720) << QSizeF(1280, 720);
        // Here the width limits: 640/1280 = 0.5 gives a height of 360, and the remaining 360
        // pixels leave 180 above and below.
        QTest::newRow("keep, tall window: top bars")
            << canvas << int(Aspect::Keep) << QSize(640, 720) << QRectF(0, 180, 640, 360) << QSizeF(1280, 720);
        QTest::newRow("expand, wide: shows more width")
            << canvas << int(Aspect::Expand) << QSize(1920, 720) << QRectF(0, 0, 1920, 720) << QSizeF(1920, 720);
        // The scale is 0.5 as with Keep, but the spare height goes to the scene: 720/0.5 = 1440
        // logical units.
        QTest::newRow("expand, tall: shows more height")
            << canvas << int(Aspect::Expand) << QSize(640, 720) << QRectF(0, 0, 640, 720) << QSizeF(1280, 1440);
        // KeepWidth acts like Expand in a tall window and like Keep in a wide one; KeepHeight is
        // the mirror image.
        QTest::newRow("keep_width, tall: height grows")
            << canvas << int(Aspect::KeepWidth) << QSize(640, 720) << QRectF(0, 0, 640, 720) << QSizeF(1280, 1440);
        QTest::newRow("keep_width, wide: side bars")
            << canvas << int(Aspect::KeepWidth) << QSize(1920, 720) << QRectF(320, 0, 1280, 720) << QSizeF(1280, 720);
        QTest::newRow("keep_height, wide: width grows")
            << canvas << int(Aspect::KeepHeight) << QSize(1920, 720) << QRectF(0, 0, 1920, 720) << QSizeF(1920, 720);
        QTest::newRow("keep_height, tall: top bars")
            << canvas << int(Aspect::KeepHeight) << QSize(640, 720) << QRectF(0, 180, 640, 360) << QSizeF(1280, 720);
        QTest::newRow("viewport scales the same way")
            << int(Stretch::Viewport) << int(Aspect::Keep) << QSize(2560, 1440) << QRectF(0, 0, 2560, 1440)
            << QSizeF(1280, 720);
    }
    void content_scale_fits_the_window()
    {
        QFETCH(int, stretch);
        QFETCH(int, aspect);
        QFETCH(QSize, window);
        const ContentScale scale{QSize(1280, 720), Stretch(stretch), Aspect(aspect)};
        const ContentScale::Fit fit = scale.fit(window);
        QTEST(fit.viewport, "viewport");
        QTEST(fit.logical, "logical");
        // Ties the three results together: 1280 logical units at scale 0.5 must cover 640 window
        // pixels.
        QCOMPARE(fit.logical.width() * fit.scale, fit.viewport.width());
    }

    void the_main_scene_changes_to_a_scene_file_at_the_end_of_the_frame()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("test")}, &clock);
        runtime::MainWindow main_window(app);
        // One factory yields a widget and the other a plain node, so the same pack holds a scene
        // that can be shown and one that must be refused.
        app.loader().register_factory(QStringLiteral("test/label"), [](runtime::App&) { return new QLabel(); });
        app.loader().register_factory(QStringLiteral("test/node"), [](runtime::App&) { return new runtime::Node(); });
        const QString pack = _dir.filePath(QStringLiteral("scenes.pck"));
        QCOMPARE(pack_builder::write_pack(
                     pack,
                     {{QStringLiteral("start.vscn"), R"({"factory":"test/label","properties":{"text":"Started"}})", {}},
                      {QStringLiteral("plain.vscn"), R"({"factory":"test/node"})", {}}}),
                 QString());
        QCOMPARE(app.resources().mount(pack), QString());
        app.scenes().register_scene(QStringLiteral("launcher/main"), [](runtime::App&) { return new QWidget(); });
        // Unlike the change through the tree further down, this one takes effect before the call
        // returns, so the root can be read on the next line.
        QVERIFY(app.scenes().change_now(QStringLiteral("launcher/main")));
        QPointer<QWidget> launcher = app.scenes().current_root();

        // A scene whose root shows nothing is refused, and the current one stays.
        QVERIFY(!main_window.change_to_file(QStringLiteral("plain.vscn")));
        QCOMPARE(app.scenes().current_root(), launcher.data());

        app.tree().set_content_scale({QSize(640, 360), Stretch::CanvasItems, Aspect::Keep});
        QVERIFY(app.tree().change_scene_to_file(QStringLiteral("qrc:/start.vscn")));
        // The request only queues the change; the old root has to survive until the tick.
        QVERIFY(launcher);
        clock.tick(1.0 / 60);
        QVERIFY(!launcher);
        auto* label = qobject_cast<QLabel*>(app.scenes().current_root());
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Started"));
        // The scene was asked for with a qrc:/ prefix but is reported by its bare path inside the
        // pack.
        QCOMPARE(app.scenes().current_path(), QStringLiteral("start.vscn"));

        // Stretched, it is shown through a view laid out at the base size.
        auto* view = main_window.window()->findChild<runtime::ScaledView*>();
        QVERIFY(view);
        QCOMPARE(view->content(), label);
        main_window.window()->resize(1280, 1000);
        view->resize(1280, 1000);
        // 1280/640 = 2 and 1000/360 is about 2.78; Keep takes the smaller. The label itself stays
        // at the base size, as the view does the enlarging.
        QCOMPARE(view->fit().scale, 2.0);
        QCOMPARE(label->size(), QSize(640, 360));

        // Switched off, the scene fills the window itself.
        app.tree().set_content_scale({QSize(640, 360), Stretch::Disabled, Aspect::Keep});
        // No tick comes in between: changing the scale takes the view away at once and hands the
        // same label to the window.
        QVERIFY(!main_window.window()->findChild<runtime::ScaledView*>());
        QCOMPARE(label->parentWidget(), main_window.window());
    }
};

QTEST_MAIN(TestTree)
#include "test_tree.moc"

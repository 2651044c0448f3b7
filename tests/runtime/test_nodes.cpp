/*
 * Checks how scenes and scripts are read from mounted packs and turned into objects and nodes. A
 * test writes its entries into a new pack, mounts it and loads them by path through the loader,
 * which finds the named factory or behaviour among those registered in initTestCase(). All tests
 * share one app, so mounts, registrations and cached scripts last until the end; for that reason
 * the tests use different paths. The last test follows a node in and out of the tree.
 */
#include "pack_builder.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/nodes.h"
#include "runtime/resources.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A behaviour that counts what happens to it, in `log` of its node.
class Counting : public runtime::Behaviour {
public:
    explicit Counting(QString tag) : _tag(std::move(tag)) {}
    void ready(runtime::Node& node) override
    {
        // The log lives on the node as a property, so a test can read it without reaching the
        // behaviour. Each call appends, which keeps the order of events visible.
        node.setProperty("log", node.property("log").toString() + _tag + QStringLiteral(" ready;"));
    }
    void exit_tree(runtime::Node& node) override
    {
        node.setProperty("log", node.property("log").toString() + _tag + QStringLiteral(" exit;"));
    }

private:
    QString _tag;
};

QByteArray json(const QVariantMap& record)
{
    return QJsonDocument(QJsonObject::fromVariantMap(record)).toJson();
}

// A sound scene. The tests of bad scenes copy it and spoil a single member, so that only this
// member can be the cause of a refusal.
const QVariantMap PANEL_SCENE{
    {QStringLiteral("factory"), QStringLiteral("test/panel")},
    {QStringLiteral("name"), QStringLiteral("Panel")},
    {QStringLiteral("properties"),
     QVariantMap{{QStringLiteral("title"), QStringLiteral("Hello")}, {QStringLiteral("level"), qint64(3)}}}};
// The same for scripts: the behaviour names a registered one, and the variables become properties
// of the node.
const QVariantMap COUNTER_SCRIPT{
    {QStringLiteral("behaviour"), QStringLiteral("test/counting")},
    {QStringLiteral("variables"),
     QVariantMap{{QStringLiteral("score"), qint64(10)}, {QStringLiteral("label"), QStringLiteral("start")}}}};

} // namespace

class TestNodes : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared before the app, which keeps a pointer to it, and so destroyed after it. The
    // temporary directory stands before both, so the packs are still there while the app lives.
    runtime::FrameClock _clock{runtime::FrameClock::Mode::Manual};
    runtime::App _app{{QStringLiteral("test")}, &_clock};

    // Writes the entries into a pack and mounts it on top of those before. Both steps report
    // failure as a text, so an empty one means success. A failed comparison returns from this
    // helper only: the test is marked as failed, but its remaining lines still run.
    void _mount(const QList<pack_builder::Entry>& entries)
    {
        // Counts across all tests, giving p1.pck, p2.pck and so on, so that a pack still mounted
        // is never overwritten.
        static int count = 0;
        const QString path = _dir.filePath(QStringLiteral("p%1.pck").arg(++count));
        QCOMPARE(pack_builder::write_pack(path, entries), QString());
        QCOMPARE(_app.resources().mount(path), QString());
    }

private Q_SLOTS:
    // Runs once before the tests, as they all need these names.
    void initTestCase()
    {
        // The node is handed out as a bare pointer; whoever makes an instance owns it.
        _app.loader().register_factory(QStringLiteral("test/panel"), [](runtime::App&) { return new runtime::Node(); });
        _app.loader().register_behaviour(QStringLiteral("test/counting"),
                                         [] { return std::make_unique<Counting>(QStringLiteral("counting")); });
        _app.loader().register_behaviour(QStringLiteral("test/other"),
                                         [] { return std::make_unique<Counting>(QStringLiteral("other")); });
    }

    // One record is written as JSON text and as CBOR. The extension tells the loader which of the
    // two to expect.
    void both_scene_forms_build_the_same_object_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QStringLiteral("scenes/panel.vscn") << json(PANEL_SCENE);
        QTest::newRow("compact") << QStringLiteral("scenes/panel.vscb")
                                 << QCborValue::fromVariant(PANEL_SCENE).toCbor();
    }
    void both_scene_forms_build_the_same_object()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        _mount({{path, bytes, {}}});
        // The entry was packed without the prefix and is loaded with it; both spellings lead to
        // the same file.
        const auto scene = _app.loader().load_scene(QStringLiteral("qrc:/") + path);
        QVERIFY(scene);
        QCOMPARE(scene->factory_name(), QStringLiteral("test/panel"));
        // The caller owns the new object, so it is taken into a smart pointer at once.
        const std::unique_ptr<QObject> object(scene->instance(_app));
        QVERIFY(qobject_cast<runtime::Node*>(object.get()));
        QCOMPARE(object->objectName(), QStringLiteral("Panel"));
        QCOMPARE(object->property("title").toString(), QStringLiteral("Hello"));
        // Read as an integer whichever number type the form of the file gave it.
        QCOMPARE(object->property("level").toLongLong(), 3);
    }

    void scenes_that_cannot_be_loaded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        QVariantMap unknown = PANEL_SCENE;
        unknown.insert(QStringLiteral("factory"), QStringLiteral("test/none"));
        QVariantMap numeric = PANEL_SCENE;
        numeric.insert(QStringLiteral("factory"), 7);
        QVariantMap listed = PANEL_SCENE;
        listed.insert(QStringLiteral("properties"), QVariantList{1, 2});
        QTest::newRow("unregistered factory") << QStringLiteral("bad/unknown.vscn") << json(unknown);
        QTest::newRow("factory not text") << QStringLiteral("bad/numeric.vscn") << json(numeric);
        QTest::newRow("properties not a record") << QStringLiteral("bad/listed.vscn") << json(listed);
        // Twenty bytes end inside the first value, long before the closing brace.
        QTest::newRow("malformed text") << QStringLiteral("bad/torn.vscn") << json(PANEL_SCENE).left(20);
        // The text is sound JSON, but the extension promises the compact form. The loader goes by
        // the extension and does not try the other form.
        QTest::newRow("text in the compact form") << QStringLiteral("bad/text.vscb") << json(PANEL_SCENE);
        // The reverse case: good content under an extension that is not one of a scene.
        QTest::newRow("not a scene extension") << QStringLiteral("bad/panel.json") << json(PANEL_SCENE);
    }
    void scenes_that_cannot_be_loaded()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        _mount({{path, bytes, {}}});
        QVERIFY(!_app.loader().load_scene(path));
        // No pack holds this path, so the file cannot even be opened.
        QVERIFY(!_app.loader().load_scene(QStringLiteral("bad/missing.vscn")));
    }

    // Follows one path through the cache. Plain loading keeps returning the first script object,
    // even after a newer pack has replaced the file; fresh loading reads the file again but does
    // not touch the cache, until take_over_path() puts the new object in place of the old.
    void a_fresh_script_bypasses_the_cache_and_can_take_over_its_path()
    {
        const QString path = QStringLiteral("scripts/counter.vscript");
        _mount({{path, json(COUNTER_SCRIPT), {}}});
        runtime::Loader& loader = _app.loader();
        const auto cached = loader.load_script(path);
        QVERIFY(cached);
        // Compares pointers: the path with the prefix has to find the same cached object as the
        // one without.
        QCOMPARE(loader.load_script(QStringLiteral("qrc:/") + path), cached);

        QVariantMap changed = COUNTER_SCRIPT;
        changed.insert(QStringLiteral("behaviour"), QStringLiteral("test/other"));
        // The newer pack holds the same path, and its content wins from now on, as the fresh
        // script shows.
        _mount({{path, json(changed), {}}});
        QCOMPARE(loader.load_script(path), cached);
        const auto fresh = loader.load_script_fresh(path);
        QVERIFY(fresh && fresh != cached);
        QCOMPARE(fresh->behaviour_name(), QStringLiteral("test/other"));
        // Loading fresh did not replace the cached script on its own.
        QCOMPARE(loader.load_script(path), cached);
        loader.take_over_path(path, fresh);
        QCOMPARE(loader.load_script(path), fresh);
    }

    void scripts_that_cannot_be_loaded()
    {
        QVariantMap unknown = COUNTER_SCRIPT;
        unknown.insert(QStringLiteral("behaviour"), QStringLiteral("test/none"));
        QVariantMap listed = COUNTER_SCRIPT;
        // Even an empty list is refused, because variables have to be a record.
        listed.insert(QStringLiteral("variables"), QVariantList{});
        _mount({{QStringLiteral("bad/unknown.vscript"), json(unknown), {}},
                {QStringLiteral("bad/listed.vscript"), json(listed), {}},
                {QStringLiteral("bad/torn.vscript"), "{\"behaviour\":", {}}});
        // Both ways of loading must refuse each file. The path is passed as the message, so a
        // failure tells which one it was.
        for (const char* path :
             {"bad/unknown.vscript", "bad/listed.vscript", "bad/torn.vscript", "bad/missing.vscript"}) {
            QVERIFY2(!_app.loader().load_script(QLatin1String(path)), path);
            QVERIFY2(!_app.loader().load_script_fresh(QLatin1String(path)), path);
        }
    }

    void an_instance_starts_with_the_initial_values_and_readies_once()
    {
        _mount({{QStringLiteral("scripts/instance.vscript"), json(COUNTER_SCRIPT), {}}});
        const auto script = _app.loader().load_script(QStringLiteral("scripts/instance.vscript"));
        QVERIFY(script);
        const std::unique_ptr<runtime::Node> node = script->instance();
        QCOMPARE(node->script(), script);
        QCOMPARE(node->property("score").toLongLong(), 10);
        QCOMPARE(node->property("label").toString(), QStringLiteral("start"));
        // Making the instance sets the variables but does not make the node ready; that waits for
        // the tree.
        QCOMPARE(node->ready_count(), 0);

        node->enter_tree();
        node->exit_tree();
        // The second entry gives no second ready, so the count stays at 1.
        node->enter_tree();
        QCOMPARE(node->ready_count(), 1);
        node->exit_tree();
        // Allows one more ready, which comes with the next entry and not at once.
        node->request_ready();
        node->enter_tree();
        QCOMPARE(node->ready_count(), 2);
        // In order: the first entry readies, the first exit is logged, the second entry is silent,
        // the second exit is logged, and the third entry readies again. That is why two exits
        // stand side by side.
        QCOMPARE(node->property("log").toString(),
                 QStringLiteral("counting ready;counting exit;counting exit;counting ready;"));
    }
};

QTEST_MAIN(TestNodes)
#include "test_nodes.moc"

/*
 * Builds small packs in a temporary folder and mounts them over the resources compiled into the
 * test. Reads go through the stack of mounted packs from the newest down and end at the built-in
 * copy, so mounting or unmounting changes what a path yields. The tests also cover the spellings a
 * path may have, the difference between empty and missing, and packs that are damaged or cannot be
 * mounted at all.
 */
#include "boot/boot.h"
#include "pack_builder.h"

#include "runtime/resources.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The folder is shared by the tests, so each uses pack names of its own; only forms.pck is written
// again, once for each data row.
class TestResources : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // An empty string from write_pack means success. qFatal ends the run on failure because
    // QVERIFY returns without a value and cannot be used in a function that returns one.
    QString _pack(const char* name, const QList<pack_builder::Entry>& entries)
    {
        const QString path = _dir.filePath(QLatin1String(name));
        const QString error = pack_builder::write_pack(path, entries);
        if (!error.isEmpty())
            qFatal("%s", qPrintable(error));
        return path;
    }

    // The marker keeps a resource that is not there apart from one that is there but empty.
    static QByteArray _read(const runtime::Resources& resources, const char* path)
    {
        const std::optional<QByteArray> data = resources.read(QLatin1String(path));
        return data ? *data : QByteArray("<none>");
    }

private Q_SLOTS:
    void newest_mount_wins_per_path()
    {
        const QString a = _pack("a.pck", {{QStringLiteral("launcher/shared.txt"), "from a", {}},
                                          {QStringLiteral("launcher/only_a.txt"), "only in a", {}}});
        const QString b = _pack("b.pck", {{QStringLiteral("launcher/shared.txt"), "from b", {}}});
        runtime::Resources resources;
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("built in\n"));
        QCOMPARE(resources.mount(a), QString());
        QCOMPARE(resources.mount(b), QString());
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("from b"));
        QCOMPARE(_read(resources, "launcher/only_a.txt"), QByteArray("only in a"));
        QCOMPARE(_read(resources, "launcher/only_built_in.txt"), QByteArray("built in\n"));
        QCOMPARE(resources.pack_of(QStringLiteral("launcher/shared.txt")), b);
        QCOMPARE(resources.pack_of(QStringLiteral("launcher/only_built_in.txt")), QString());
        // Packs are listed in mount order, so the one that wins comes last.
        QCOMPARE(resources.mounted_packs(), (QStringList{a, b}));

        // Mounting a again puts it on top.
        QCOMPARE(resources.mount(a), QString());
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("from a"));
        // The second mount of a is an entry of its own, making the stack a, b, a. Each unmount
        // takes away the topmost entry of that pack: after the first a goes b shows, after b goes
        // the older a shows, and only when that one is gone too does a further unmount of a return
        // false.
        QVERIFY(resources.unmount(a));
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("from b"));
        QVERIFY(resources.unmount(b));
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("from a"));
        QVERIFY(resources.unmount(a));
        QVERIFY(!resources.unmount(a));
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("built in\n"));
    }

    void path_forms_name_the_same_resource_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("launcher/shared.txt");
        QTest::newRow("qrc url") << QStringLiteral("qrc:/launcher/shared.txt");
        QTest::newRow("qt resource") << QStringLiteral(":/launcher/shared.txt");
        QTest::newRow("rooted") << QStringLiteral("/launcher/shared.txt");
    }
    void path_forms_name_the_same_resource()
    {
        QFETCH(QString, path);
        runtime::Resources resources;
        // Each spelling has to reach the built-in copy first and then the packed one, so both
        // lookups must reduce it to the same name.
        QVERIFY(resources.exists(path));
        QCOMPARE(resources.read(path).value_or("<none>"), QByteArray("built in\n"));
        QCOMPARE(resources.mount(_pack("forms.pck", {{QStringLiteral("launcher/shared.txt"), "packed", {}}})),
                 QString());
        QCOMPARE(resources.read(path).value_or("<none>"), QByteArray("packed"));
    }

    void missing_resources()
    {
        runtime::Resources resources;
        QCOMPARE(resources.mount(_pack("empty.pck", {{QStringLiteral("launcher/empty.txt"), "", {}}})), QString());
        QVERIFY(!resources.exists(QStringLiteral("launcher/nothing.txt")));
        QVERIFY(!resources.read(QStringLiteral("launcher/nothing.txt")));
        // A folder on the way to a resource is not itself readable.
        QVERIFY(!resources.read(QStringLiteral("launcher")));
        // The entry has no bytes but exists, so read gives an empty array and not the fallback.
        QCOMPARE(resources.read(QStringLiteral("launcher/empty.txt")).value_or("<none>"), QByteArray());
    }

    void packed_info_and_damaged_entries()
    {
        const QByteArray content = QByteArray("stored resource data ").repeated(40);
        // Modules are stored as they are, so the damage below hits their bytes.
        const QString path = _pack("damaged.pck", {{boot::module_entry(), content, {}}});
        runtime::Resources resources;
        QCOMPARE(resources.mount(path), QString());
        const auto info = resources.packed_info(boot::module_entry());
        QVERIFY(info);
        // The text is 21 bytes repeated 40 times, so the size reported has to be 840.
        QCOMPARE(info->size, content.size());
        QVERIFY(!resources.packed_info(QStringLiteral("launcher/shared.txt"))); // built in
        // Unmounted before the file is rewritten, so that the later mount opens the changed bytes
        // afresh.
        QVERIFY(resources.unmount(path));

        // One byte changed inside the packed data: the entry no longer reads.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("resource data");
        QVERIFY(at > 0);
        // Turns the first "resource" into "Resource". The length stays the same, so every offset
        // in the pack still fits and only the content is wrong.
        bytes[at] = 'R';
        file.seek(0);
        file.write(bytes);
        file.close();
        // Mounting still succeeds; the damage shows only when the entry is read.
        QCOMPARE(resources.mount(path), QString());
        QVERIFY(!resources.read(boot::module_entry()));
    }

    void unusable_packs_are_refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        // Has the same content as the next row, but create is false, so no file is written at all.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("text") << QByteArray("not a pack at all") << true;
        // The length is given because the literal holds null bytes; without it the array would
        // stop after the fifth byte.
        QTest::newRow("zip signature only") << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << true;
    }
    void unusable_packs_are_refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        const QString path = _dir.filePath(
            QStringLiteral("bad-%1.pck").arg(QString::fromLatin1(QTest::currentDataTag())));
        if (create) {
            // The file object lives only in this block, so its data is flushed and closed before
            // mount opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        runtime::Resources resources;
        const QString error = resources.mount(path);
        // The message is checked for a closing full stop and for the path. A refused pack must
        // also leave the mount list empty and the built-in resources readable.
        QVERIFY(error.endsWith(QLatin1Char('.')));
        QVERIFY(error.contains(path));
        QVERIFY(resources.mounted_packs().isEmpty());
        QCOMPARE(_read(resources, "launcher/shared.txt"), QByteArray("built in\n"));
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "test_resources.moc"

// velmora-pack and the pack builder behind it.

#include "boot/boot.h"
#include "pack_builder.h"

#include "runtime/resources.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exit_code = -1;
    QString err;
};

Run _velmora_pack(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(VELMORA_PACK_EXE), arguments);
    Run run;
    if (!process.waitForFinished(30000))
        return run;
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray _file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray _resource(const runtime::Resources& resources, const QString& path)
{
    return resources.read(path).value_or("<none>");
}

} // namespace

class TestPackBuilder : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    QString _write(const QString& relative, const QByteArray& content)
    {
        const QString path = _dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

private Q_SLOTS:
    void overlay_holds_version_module_and_resources()
    {
        _write(QStringLiteral("assets/launcher/slides/one.jpg"), "picture");
        _write(QStringLiteral("assets/style/kit/.hidden"), "kept too");
        const QString note = _write(QStringLiteral("note.txt"), "a note");
        const QString output = _dir.filePath(QStringLiteral("out/launcher.pck"));
        const Run run = _velmora_pack({QStringLiteral("--resources"), _dir.filePath(QStringLiteral("assets")),
                                       QStringLiteral("--resource"), QStringLiteral("launcher/note.txt=") + note,
                                       QStringLiteral(VELMORA_PROBE_MODULE), output});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exit_code, 0);

        runtime::Resources resources;
        QCOMPARE(resources.mount(output), QString());
        // The version comes from the module when none is given.
        QCOMPARE(_resource(resources, QLatin1String(boot::VERSION_RESOURCE)), QByteArray("1.0.1\n"));
        QCOMPARE(_resource(resources, boot::module_entry()), _file(QStringLiteral(VELMORA_PROBE_MODULE)));
        QCOMPARE(_resource(resources, QStringLiteral("launcher/slides/one.jpg")), QByteArray("picture"));
        QCOMPARE(_resource(resources, QStringLiteral("style/kit/.hidden")), QByteArray("kept too"));
        QCOMPARE(_resource(resources, QStringLiteral("launcher/note.txt")), QByteArray("a note"));
    }

    void refused_inputs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString probe = QStringLiteral(VELMORA_PROBE_MODULE);
        const QString other = QStringLiteral(VELMORA_OTHER_PLATFORM_MODULE);
        QTest::newRow("version differs from the module")
            << QStringList{QStringLiteral("--version"), QStringLiteral("1.0.2"), probe}
            << QStringLiteral("The module's version is 1.0.1, not 1.0.2.");
        QTest::newRow("module for another platform")
            << QStringList{other} << QStringLiteral("The module %1 was built for another platform.").arg(other);
        QTest::newRow("unchecked module without a version")
            << QStringList{QStringLiteral("--unchecked"), other} << QStringLiteral("The overlay needs a version.");
        QTest::newRow("resource leaving the pack")
            << QStringList{QStringLiteral("--resource"), QStringLiteral("../x=") + probe, probe}
            << QStringLiteral("The resource path \"../x\" is not allowed in a pack.");
        QTest::newRow("resource replacing the version")
            << QStringList{QStringLiteral("--resource"), QStringLiteral("launcher/version=") + probe, probe}
            << QStringLiteral("The resource launcher/version is written by the pack builder itself.");
        QTest::newRow("missing resource file")
            << QStringList{QStringLiteral("--resource"), QStringLiteral("a/b=/nonexistent/b"), probe}
            << QStringLiteral("The file /nonexistent/b does not exist.");
    }
    void refused_inputs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const QString output = _dir.filePath(
            QStringLiteral("refused/%1.pck").arg(QString::fromLatin1(QTest::currentDataTag())));
        const Run run = _velmora_pack(arguments << output);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QStringLiteral("velmora-pack: ") + error + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(output));
    }

    void unchecked_packs_any_module()
    {
        const QString output = _dir.filePath(QStringLiteral("other.pck"));
        const Run run = _velmora_pack({QStringLiteral("--unchecked"), QStringLiteral("--version"),
                                       QStringLiteral("2.0.0"), QStringLiteral(VELMORA_OTHER_PLATFORM_MODULE), output});
        QCOMPARE(run.exit_code, 0);
        runtime::Resources resources;
        QCOMPARE(resources.mount(output), QString());
        QCOMPARE(_resource(resources, QLatin1String(boot::VERSION_RESOURCE)), QByteArray("2.0.0\n"));
    }

    void resource_paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("nested") << QStringLiteral("launcher/slides/a.jpg") << true;
        QTest::newRow("dot file") << QStringLiteral("style/.kit") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("parent") << QStringLiteral("launcher/../../x") << false;
        QTest::newRow("dot") << QStringLiteral("./launcher/x") << false;
        QTest::newRow("back slash") << QStringLiteral("launcher\\x") << false;
        QTest::newRow("drive") << QStringLiteral("C:/x") << false;
        QTest::newRow("empty part") << QStringLiteral("launcher//x") << false;
        QTest::newRow("folder") << QStringLiteral("launcher/") << false;
    }
    void resource_paths()
    {
        QFETCH(QString, path);
        QTEST(pack_builder::valid_resource_path(path), "valid");
    }

    // libzip builds the new pack beside the old one: a failed build leaves
    // the old pack whole.
    void failed_build_keeps_the_previous_pack()
    {
        const QString output = _dir.filePath(QStringLiteral("kept.pck"));
        QCOMPARE(pack_builder::write_pack(output, {{QStringLiteral("a.txt"), "first", {}}}), QString());
        const QString error = pack_builder::write_pack(
            output,
            {{QStringLiteral("a.txt"), "second", {}}, {QStringLiteral("b.txt"), {}, QStringLiteral("/nonexistent")}});
        QVERIFY(!error.isEmpty());
        runtime::Resources resources;
        QCOMPARE(resources.mount(output), QString());
        QCOMPARE(_resource(resources, QStringLiteral("a.txt")), QByteArray("first"));
        QVERIFY(!resources.exists(QStringLiteral("b.txt")));
    }

    void duplicate_paths_are_refused()
    {
        QCOMPARE(pack_builder::write_pack(_dir.filePath(QStringLiteral("twice.pck")),
                                          {{QStringLiteral("a"), "1", {}}, {QStringLiteral("a"), "2", {}}}),
                 QStringLiteral("The resource a is given twice."));
    }
};

QTEST_GUILESS_MAIN(TestPackBuilder)
#include "test_pack_builder.moc"

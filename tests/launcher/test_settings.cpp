/*
 * Checks that the launcher's settings keep their defaults, types and values on the way through
 * get_value, set_value and the stored file. The settings module holds process-wide state, so every
 * test starts with its own TempUserData and a cleared settings::path, and reads the file back with
 * a separate StateFile. To see what a fresh process would read, a test runs this same executable
 * again with --print-settings; main then prints the values as JSON instead of running the tests.
 */
#include "launcher/settings.h"
#include "support/test_support.h"

#include "runtime/state_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// The size of this list is also what the child's output is measured against, so a setting missing
// here is not covered by the new-process test.
const QStringList KEYS{QStringLiteral("channel"),     QStringLiteral("rich_presence"),
                       QStringLiteral("region"),      QStringLiteral("minimize_while_playing"),
                       QStringLiteral("sounds"),      QStringLiteral("slide_seconds"),
                       QStringLiteral("install_root")};

// Each key's value as a new process reads it: {"key": ["<type>", value]}.
QJsonObject _values_with_types()
{
    QJsonObject values;
    for (const QString& key : KEYS) {
        // JSON has a single number type, so the type name goes beside the value: slide_seconds at
        // its default becomes ["double", 8], which an int would not match.
        const QVariant value = settings::get_value(key);
        values.insert(key, QJsonArray{QString::fromLatin1(value.typeName()), QJsonValue::fromVariant(value)});
    }
    return values;
}

// Parses the file from disk on each call, so a check sees what was really saved and not what the
// settings module still holds in memory.
runtime::StateFile _file(const QString& path)
{
    runtime::StateFile file;
    file.load(path);
    return file;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;

    QString _default_file() const { return _data->file(QStringLiteral("launcher_settings.cfg")); }

    QJsonObject _read_in_new_process()
    {
        QProcess child;
        // The child is this test program itself, which takes the printing branch in main.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-settings")});
        if (!child.waitForFinished(10000))
            return {};
        // A timed-out or unparsable child also ends as an empty object, which fails the caller's
        // comparison instead of passing unnoticed.
        return QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    }

private Q_SLOTS:
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
        settings::path.clear();
    }
    void cleanup()
    {
        settings::path.clear();
        // Dropped here and not left to the next init: assigning there would build the new
        // TempUserData before the old one was destroyed.
        _data.reset();
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("channel") << QStringLiteral("channel") << QVariant(QStringLiteral("stable"));
        QTest::newRow("rich_presence") << QStringLiteral("rich_presence") << QVariant(true);
        QTest::newRow("region") << QStringLiteral("region") << QVariant(QStringLiteral("default"));
        QTest::newRow("minimize_while_playing") << QStringLiteral("minimize_while_playing") << QVariant(true);
        QTest::newRow("sounds") << QStringLiteral("sounds") << QVariant(true);
        QTest::newRow("slide_seconds") << QStringLiteral("slide_seconds") << QVariant(8.0);
        QTest::newRow("install_root") << QStringLiteral("install_root") << QVariant(QString());
        // An unknown key gives an invalid QVariant, not an error.
        QTest::newRow("no such key") << QStringLiteral("volume") << QVariant();
    }
    void defaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const QVariant value = settings::get_value(key);
        // Compared apart from the value because QVariant equality converts between number types:
        // an int 8 would equal the double 8.0.
        QCOMPARE(value.typeId(), expected.typeId());
        QCOMPARE(value, expected);
        // Reading must not create the file; only a change does.
        QVERIFY(!QFile::exists(_default_file()));
    }

    void first_change_writes_that_key_alone()
    {
        settings::set_value(QStringLiteral("sounds"), false);
        const runtime::StateFile file = _file(_default_file());
        QCOMPARE(file.sections(), QStringList{QStringLiteral("launcher")});
        QCOMPARE(file.keys(QStringLiteral("launcher")), QStringList{QStringLiteral("sounds")});
        QCOMPARE(file.value(QStringLiteral("launcher"), QStringLiteral("sounds")), QVariant(false));
    }

    void values_keep_their_types_in_a_new_process()
    {
        // The all-default output is the base that each change is entered into, so the later
        // comparisons also prove that the untouched keys stayed as they were.
        QJsonObject expected = _read_in_new_process();
        QCOMPARE(expected.size(), KEYS.size()); // all defaults, nothing stored yet

        settings::set_value(QStringLiteral("sounds"), false);
        QJsonObject after_one = _read_in_new_process();
        expected.insert(QStringLiteral("sounds"), QJsonArray{QStringLiteral("bool"), false});
        QCOMPARE(after_one, expected);

        settings::set_value(QStringLiteral("channel"), QStringLiteral("early"));
        settings::set_value(QStringLiteral("slide_seconds"), 3.0); // a real that looks whole stays a real
        // The path holds a non-ASCII letter, quotes and an equals sign, which the key=value file
        // must carry through unharmed.
        settings::set_value(QStringLiteral("install_root"), QStringLiteral("/games/Vélmora \"x\" = y"));
        settings::set_value(QStringLiteral("rich_presence"), false);
        expected.insert(QStringLiteral("channel"), QJsonArray{QStringLiteral("QString"), QStringLiteral("early")});
        expected.insert(QStringLiteral("slide_seconds"), QJsonArray{QStringLiteral("double"), 3.0});
        expected.insert(QStringLiteral("install_root"),
                        QJsonArray{QStringLiteral("QString"), QStringLiteral("/games/Vélmora \"x\" = y")});
        expected.insert(QStringLiteral("rich_presence"), QJsonArray{QStringLiteral("bool"), false});
        QCOMPARE(_read_in_new_process(), expected);
    }

    void unreadable_file_reads_as_defaults_and_is_replaced()
    {
        // Only the sounds line is malformed, yet the well-formed region is lost too: a file is
        // taken whole or not at all. The next save then writes just the changed key.
        _data->write(QStringLiteral("launcher_settings.cfg"), "[launcher]\nsounds=maybe\nregion=\"eu\"\n");
        QCOMPARE(settings::get_value(QStringLiteral("sounds")), QVariant(true));
        QCOMPARE(settings::get_value(QStringLiteral("region")), QVariant(QStringLiteral("default")));
        settings::set_value(QStringLiteral("channel"), QStringLiteral("early"));
        const runtime::StateFile file = _file(_default_file());
        QCOMPARE(file.keys(QStringLiteral("launcher")), QStringList{QStringLiteral("channel")});
    }

    // A stored text that is no channel is handed out as it is; the window
    // decides what to do with it.
    void stored_values_are_not_judged()
    {
        _data->write(QStringLiteral("launcher_settings.cfg"), "[launcher]\nchannel=\"nightly\"\n");
        QCOMPARE(settings::get_value(QStringLiteral("channel")), QVariant(QStringLiteral("nightly")));
    }

    void path_change_reads_the_other_file()
    {
        settings::set_value(QStringLiteral("sounds"), false);
        const QString other = _data->file(QStringLiteral("elsewhere/settings.cfg"));
        settings::path = other;
        // Assigning the path is all the test does; get_value has to notice the change by itself,
        // here and again when the path is cleared.
        QCOMPARE(settings::get_value(QStringLiteral("sounds")), QVariant(true)); // nothing carried over
        settings::set_value(QStringLiteral("region"), QStringLiteral("eu"));
        QCOMPARE(_file(other).keys(QStringLiteral("launcher")), QStringList{QStringLiteral("region")});
        QCOMPARE(_file(_default_file()).keys(QStringLiteral("launcher")), QStringList{QStringLiteral("sounds")});

        settings::path.clear();
        QCOMPARE(settings::get_value(QStringLiteral("sounds")), QVariant(false));
        QCOMPARE(settings::get_value(QStringLiteral("region")), QVariant(QStringLiteral("default")));
    }

    void failed_save_keeps_the_value_in_memory()
    {
        // A folder where the file should be: every save fails.
        QVERIFY(QDir().mkpath(_default_file()));
        settings::set_value(QStringLiteral("sounds"), false);
        // Falling back to a reload after the failed save would give the default, true.
        QCOMPARE(settings::get_value(QStringLiteral("sounds")), QVariant(false));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--print-settings") == 0) {
        // Nothing else may be printed to standard output in this mode, since the parent parses all
        // of it as one JSON document.
        std::fputs(QJsonDocument(_values_with_types()).toJson(QJsonDocument::Compact).constData(), stdout);
        return 0;
    }
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_settings.moc"

/*
 * Checks the loading of launcher modules from shared libraries: their file names, the message for
 * each way of failing, and a good module that adds its scenes to an app. Module::load() returns a
 * module or nothing, and writes the reason through its second argument. The paths of the libraries
 * come from macros that are set outside the source. No window is needed.
 */
#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/modules.h"
#include "runtime/scenes.h"

#include <QTest>

class TestModules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void file_names_and_platform()
    {
#if defined(Q_OS_LINUX)
        // The platform's prefix and suffix are added around the bare name. Other systems use other
        // ones, hence the condition.
        QCOMPARE(runtime::module_file_name(QStringLiteral("velmora_launcher")),
                 QStringLiteral("libvelmora_launcher.so"));
#endif
        QVERIFY(runtime::module_platform().contains(QLatin1Char('-')));
    }

    void load_errors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString missing = QStringLiteral("/nonexistent/libvelmora_launcher.so");
        QTest::newRow("missing") << missing << QStringLiteral("The module %1 could not be loaded.").arg(missing);
        // This very source file serves as a file that exists but is no library. It gets the same
        // message as a missing one.
        QTest::newRow("not a library") << QStringLiteral(VELMORA_TEST_SOURCE_DIR "/test_modules.cpp")
                                       << QStringLiteral("The module %1 could not be loaded.")
                                              .arg(QStringLiteral(VELMORA_TEST_SOURCE_DIR "/test_modules.cpp"));
        // The runtime's own library can be loaded, but it lacks the functions of a module, so the
        // message is a different one.
        QTest::newRow("no entry points")
            << QStringLiteral(VELMORA_RUNTIME_LIBRARY)
            << QStringLiteral("The module %1 is not a launcher module.").arg(QStringLiteral(VELMORA_RUNTIME_LIBRARY));
        QTest::newRow("other platform") << QStringLiteral(VELMORA_OTHER_PLATFORM_MODULE)
                                        << QStringLiteral("The module %1 was built for another platform.")
                                               .arg(QStringLiteral(VELMORA_OTHER_PLATFORM_MODULE));
        QTest::newRow("other interface") << QStringLiteral(VELMORA_OTHER_INTERFACE_MODULE)
                                         << QStringLiteral("The module %1 was built for another runtime.")
                                                .arg(QStringLiteral(VELMORA_OTHER_INTERFACE_MODULE));
    }
    void load_errors()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QString reported;
        // No module may come back, and the text must name the path just as it was given.
        QVERIFY(!runtime::Module::load(path, &reported));
        QCOMPARE(reported, error);
    }

    void loaded_module_registers_its_scenes()
    {
        QString error;
        const auto module = runtime::Module::load(QStringLiteral(VELMORA_PROBE_MODULE_1_0_2), &error);
        QVERIFY2(module, qPrintable(error));
        // Success leaves no message behind.
        QCOMPARE(error, QString());
        QCOMPARE(module->version(), QStringLiteral("1.0.2"));
        // Made before the app, which points to it and is destroyed first.
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        runtime::App app({QStringLiteral("velmora-launcher")}, &clock);
        // Asked beforehand, so that the scene found below can only come from register_scenes().
        QVERIFY(!app.scenes().has(QStringLiteral("launcher/main")));
        module->register_scenes(app);
        QVERIFY(app.scenes().has(QStringLiteral("launcher/main")));
    }
};

QTEST_GUILESS_MAIN(TestModules)
#include "test_modules.moc"

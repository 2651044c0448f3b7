#include "command_line.h"
#include "startup.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/log.h"
#include "runtime/main_window.h"
#include "runtime/scenes.h"
#include "runtime/test_hook.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool _wants_print_version(int argc, char** argv)
{
    bool user_args = false;
    for (int i = 1; i < argc; ++i) {
        if (!user_args && std::strcmp(argv[i], "--") == 0)
            user_args = true;
        else if (user_args && std::strcmp(argv[i], "--print-version") == 0)
            return true;
    }
    return false;
}

// "--verbose": the launcher's own debug output goes to the error output too.
bool _verbose = false;

// The launcher writes nothing but its own two warnings; Qt's chatter about
// the platform is shown only when VELMORA_DEBUG is set. Warnings still reach
// the log file, whose handler comes first.
void _quiet_messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const bool verbose = qEnvironmentVariableIsSet("VELMORA_DEBUG");
    const bool ours = _verbose && (type == QtDebugMsg || type == QtInfoMsg) && context.category
                      && std::strncmp(context.category, "velmora.", 8) == 0;
    if (!verbose && !ours && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg))
        return;
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

QStringList _command_line(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The runtime argument "--quit-after-paint" ends the process once the main
// window's first frame is painted: the window benchmark times a cold start
// to that moment.
class QuitAfterFirstPaint : public QObject {
public:
    explicit QuitAfterFirstPaint(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued, so that the frame being painted is finished first.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    runtime::read_local_time_zone_once();
    // The options are printed before anything else starts: no display needed.
    if (command_line::wants_help(_command_line(argc, argv))) {
        std::fputs(command_line::help_text().toLocal8Bit().constData(), stdout);
        return 0;
    }
    qInstallMessageHandler(_quiet_messages);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    // Desktops match the window to its installed entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora-launcher"));
    // Printing the version needs no window, so it works without a display.
    std::unique_ptr<QCoreApplication> qt_app;
    if (_wants_print_version(argc, argv))
        qt_app = std::make_unique<QCoreApplication>(argc, argv);
    else
        qt_app = std::make_unique<QApplication>(argc, argv);

    runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
    runtime::App app(QCoreApplication::arguments(), &clock);
    for (const QString& option : command_line::unknown_options(QCoreApplication::arguments()))
        std::fprintf(stderr, "velmora-launcher: the unknown option \"%s\" is ignored\n",
                     option.toLocal8Bit().constData());
    _verbose = app.user_args().contains(QStringLiteral("--verbose"));
    if (_verbose)
        runtime::log::enable_debug();
    // Printing the version is no start: its warnings go to the error output
    // only, and the user data folder stays as it is.
    if (!_wants_print_version(argc, argv))
        runtime::log::write_to_file(runtime::log::default_path(), _verbose);
    runtime::MainWindow main_window(app);
    // Only a test that names the hook's socket turns it on; it goes before the window.
    QString hook_error;
    std::unique_ptr<QObject> test_hook = runtime::test_hook::start_from_environment(&hook_error);
    if (!hook_error.isEmpty())
        std::fprintf(stderr, "velmora-launcher: %s\n", hook_error.toLocal8Bit().constData());

    if (const int frames = app.quit_after_frames(); frames > 0) {
        QObject::connect(&clock, &runtime::FrameClock::frame, &app, [&app, &clock, frames](double) {
            if (clock.frame_count() == frames)
                app.quit(0);
        });
    }

    if (app.runtime_args().contains(QStringLiteral("--quit-after-paint")))
        new QuitAfterFirstPaint(main_window.window());

    boot::register_boot_scene(app);
    if (!app.scenes().change_now(QStringLiteral("boot/boot"))) {
        std::fputs("velmora-launcher: the start-up scene could not be started\n", stderr);
        return 1;
    }
    // A start-up that is already done (--print-version, a broken install)
    // need not wait for a frame to end.
    if (app.quit_requested())
        return app.quit_code();
    clock.start();
    const int code = QCoreApplication::exec();
    // Its socket is gone before a restart's new process listens there.
    test_hook.reset();
    app.run_exit_actions();
    return code;
}

#include "startup.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"
#include "runtime/scenes.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("velmora-launcher"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication qt_app(argc, argv);

    runtime::FrameClock clock(runtime::FrameClock::Mode::Real);
    runtime::App app(QApplication::arguments(), &clock);

    if (const int frames = app.quit_after_frames(); frames > 0) {
        QObject::connect(&clock, &runtime::FrameClock::frame, &app, [&app, &clock, frames](double) {
            if (clock.frame_count() == frames)
                app.quit(0);
        });
    }

    boot::register_boot_scene(app);
    app.scenes().change_now(QStringLiteral("boot/boot"));
    clock.start();
    const int code = QApplication::exec();
    app.run_exit_actions();
    return code;
}

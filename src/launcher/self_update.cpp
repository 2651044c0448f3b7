#include "self_update.h"

#include "platform.h"
#include "version.h"

#include "boot/boot.h"
#include "runtime/app.h"
#include "runtime/pack_signature.h"
#include "runtime/processes.h"
#include "runtime/resources.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace self_update {

std::function<void()> restart_override;

QString current()
{
    return QString::fromUtf8(version::VERSION);
}

QString target()
{
    return QFileInfo(boot::overlay_path()).absoluteFilePath();
}

QString apply(const QString& download, const QString& version)
{
    const QString not_saved = QStringLiteral("The launcher update could not be saved.");
    // A download that is not there would only cost the working overlay.
    if (!QFileInfo(download).isFile())
        return not_saved;
    // The pack is code this launcher will load at its next start: only one
    // signed with the studio's key replaces what runs now. A pack that does
    // not verify is of no use to anyone and is not kept.
    if (runtime::pack_signature::verify(download, boot::pack_public_key()) != runtime::pack_signature::Verdict::valid) {
        if (QFileInfo(download).absoluteFilePath() != target())
            QFile::remove(download);
        return QStringLiteral("The launcher update could not be verified.");
    }
    const QString overlay = target();
    // A pack downloaded straight to its place is installed already; deleting
    // "the old overlay" would delete it.
    if (QFileInfo(download).absoluteFilePath() != overlay) {
        QDir().mkpath(QFileInfo(overlay).absolutePath());
        if (QFileInfo::exists(overlay))
            QFile::remove(overlay);
        if (!QFile::rename(download, overlay))
            return not_saved;
    }
    boot::remember_verified_overlay();
    runtime::StateFile state;
    state.load(boot::state_path());
    const QString section = QLatin1String(boot::STATE_SECTION);
    state.set_value(section, QStringLiteral("version"), version);
    state.set_value(section, QStringLiteral("attempts"), qint64(0));
    return state.save(boot::state_path()) ? QString() : not_saved;
}

QStringList _restart_arguments(const runtime::App& app)
{
    QStringList arguments = app.runtime_args();
    if (!app.user_args().isEmpty())
        arguments << QStringLiteral("--") << app.user_args();
    return arguments;
}

void restart(runtime::App& app)
{
    if (restart_override) {
        restart_override();
        return;
    }
    if (platform::can_restart_process()) {
        const QStringList arguments = _restart_arguments(app);
        const QString appimage = platform::appimage();
        if (appimage.isEmpty()) {
            app.restart_on_exit(arguments);
        } else if (runtime::processes::start_detached(appimage, arguments, QProcessEnvironment::systemEnvironment())
                   == 0) {
            // Quitting now would leave the player with no launcher at all; the
            // next start picks the overlay up.
            return;
        }
        app.quit(0);
        return;
    }
    app.resources().mount(target());
    app.set_soft_restart();
    app.scenes().change_to(QLatin1String(boot::BOOT_SCENE));
}

} // namespace self_update

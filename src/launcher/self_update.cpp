#include "self_update.h"

#include "package.h"
#include "platform.h"
#include "version.h"

#include "boot/boot.h"
#include "runtime/app.h"
#include "runtime/modules.h"
#include "runtime/pack_signature.h"
#include "runtime/processes.h"
#include "runtime/resources.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcessEnvironment>

#include <filesystem>
#include <memory>

namespace self_update {

namespace {
Q_LOGGING_CATEGORY(lc_self_update, "velmora.update", QtWarningMsg)
}

std::function<void()> restart_override;

QString current()
{
    return QString::fromUtf8(version::VERSION);
}

QString target()
{
    return QFileInfo(boot::overlay_path()).absoluteFilePath();
}

namespace {

// Why the pack at `download` cannot be installed as the launcher of
// `version`; "" when it can. Loading its module here is what the next start
// would do: a pack the start-up could not run is refused now, before anything
// is replaced or restarted.
QString _refusal(const QString& download, const QString& version)
{
    const QString not_verified = QStringLiteral("The launcher update could not be verified.");
    // The pack is code this launcher will load at its next start: only one
    // signed with the studio's key replaces what runs now.
    if (runtime::pack_signature::verify(download, boot::pack_public_key()) != runtime::pack_signature::Verdict::valid)
        return not_verified;
    runtime::Resources pack;
    if (!pack.mount(download).isEmpty())
        return not_verified;
    // The signature covers what the pack says it is: an older build announced
    // under a newer version is the older build.
    const QString own = boot::pack_version(pack);
    if (own != version)
        return QStringLiteral("The launcher update is version %1, not the announced %2.")
            .arg(own.isEmpty() ? QStringLiteral("?") : own, version);
    if (!package::replaces_launcher(version, current(), boot::read_state().failed))
        return QStringLiteral("The launcher update %1 would not replace this launcher (v%2).").arg(version, current());
    QString error;
    const QString module_path = boot::extract_module(pack, download, boot::modules_folder(), &error);
    const std::unique_ptr<runtime::Module> module = module_path.isEmpty() ? nullptr
                                                                          : runtime::Module::load(module_path, &error);
    // The unpacked copy of a refused module is of no use to any start.
    const auto forget_module = [&] {
        if (!module_path.isEmpty())
            QDir(QFileInfo(module_path).absolutePath()).removeRecursively();
    };
    if (!module) {
        forget_module();
        return QStringLiteral("The launcher update does not run on this device.");
    }
    if (module->version() != version) {
        forget_module();
        return QStringLiteral("The launcher update is version %1, not the announced %2.")
            .arg(module->version(), version);
    }
    return {};
}

// Puts the file at `from` in the place of `to` by one rename, so that `to` is
// the old file or the new one at every moment, also after a crash or on a
// full disk. A file on another disk is first copied beside `to`.
bool _move_into_place(const QString& from, const QString& to)
{
    const auto path = [](const QString& p) { return std::filesystem::path(p.toStdU16String()); };
    std::error_code error;
    std::filesystem::rename(path(from), path(to), error);
    if (!error)
        return true;
    const QString beside = to + QStringLiteral(".part");
    QFile::remove(beside);
    if (!QFile::copy(from, beside)) {
        QFile::remove(beside);
        return false;
    }
    std::filesystem::rename(path(beside), path(to), error);
    if (error) {
        QFile::remove(beside);
        return false;
    }
    QFile::remove(from);
    return true;
}

} // namespace

QString apply(const QString& download, const QString& version, bool* refused)
{
    const QString not_saved = QStringLiteral("The launcher update could not be saved.");
    if (refused)
        *refused = false;
    // A download that is not there would only cost the working overlay.
    if (!QFileInfo(download).isFile())
        return not_saved;
    if (const QString refusal = _refusal(download, version); !refusal.isEmpty()) {
        // A pack that was refused is of no use to anyone and is not kept.
        if (QFileInfo(download).absoluteFilePath() != target())
            QFile::remove(download);
        if (refused)
            *refused = true;
        return refusal;
    }
    const QString overlay = target();
    // A pack downloaded straight to its place is installed already.
    if (QFileInfo(download).absoluteFilePath() != overlay) {
        QDir().mkpath(QFileInfo(overlay).absolutePath());
        // A crash or a full disk leaves the old pack or the new one, never none.
        if (!_move_into_place(download, overlay))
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
    // The restart runs on after the update popup has closed: nobody is left
    // to tell, so the log keeps why this launcher goes on instead.
    if (const QString failure = app.resources().mount(target()); !failure.isEmpty())
        qCWarning(lc_self_update).noquote() << "The launcher update could not be mounted:" << failure;
    app.set_soft_restart();
    if (!app.scenes().change_to(QLatin1String(boot::BOOT_SCENE)))
        qCWarning(lc_self_update) << "The start-up scene is missing; the launcher goes on without restarting.";
}

} // namespace self_update

#include "startup.h"

#include "boot.h"

#include "launcher/package.h"

#include "runtime/app.h"
#include "runtime/modules.h"
#include "runtime/resources.h"
#include "runtime/scenes.h"
#include "runtime/state_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <vector>

namespace boot {

namespace {

const QString ATTEMPTS = QStringLiteral("attempts");
const QString VERSION_KEY = QStringLiteral("version");
const QString FAILED = QStringLiteral("failed");

// Modules loaded by this process. Kept loaded: the widgets of a scene they
// built may still run their code until the scene is replaced.
std::vector<std::unique_ptr<runtime::Module>>& _loaded_modules()
{
    static std::vector<std::unique_ptr<runtime::Module>> modules;
    return modules;
}

Q_LOGGING_CATEGORY(lc_boot, "velmora.boot", QtWarningMsg)

// On the error output as the player may see it, and in the log file.
void _warn(const QString& text)
{
    qCWarning(lc_boot).noquote() << text;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString _section()
{
    return QLatin1String(STATE_SECTION);
}

// The launcher module built with the application, beside the executable.
QString _built_in_module_path()
{
#if defined(VELMORA_MODULE_FROM_ENVIRONMENT)
    // Test builds only: a library named by the environment is code anyone
    // who can set a variable could make the launcher run.
    const QString overridden = qEnvironmentVariable("VELMORA_LAUNCHER_MODULE");
    if (!overridden.isEmpty())
        return overridden;
#endif
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = runtime::module_file_name(QStringLiteral("velmora_launcher"));
    for (const QString& candidate : {dir + QStringLiteral("/../lib/") + name,
                                     dir + QStringLiteral("/../lib/velmora/") + name, dir + QLatin1Char('/') + name}) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(dir + QStringLiteral("/../lib/") + name);
}

// Removes the modules unpacked for earlier overlays. A module still mapped
// by a running launcher stays usable where the system allows the removal.
void _remove_other_modules(const QString& keep)
{
    const QDir folder(modules_folder());
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name != keep)
            QDir(folder.filePath(name)).removeRecursively();
    }
}

// Mounts the overlay pack with its module. On failure nothing stays mounted.
// A start that only prints the version writes nothing: its check is not
// remembered and the module is unpacked into a temporary folder.
std::unique_ptr<runtime::Module> _mount_overlay(runtime::App& app, bool print_version)
{
    runtime::Resources& resources = app.resources();
    // The overlay is code: only a pack signed with the build's key is run,
    // whoever put it in place.
    if (!overlay_verified(!print_version))
        return nullptr;
    if (!resources.mount(overlay_path()).isEmpty())
        return nullptr;
    QString error;
    QTemporaryDir scratch;
    const QString folder = print_version ? scratch.path() : modules_folder();
    const QString module_path = scratch.isValid() || !print_version
                                    ? extract_module(resources, overlay_path(), folder, &error)
                                    : QString();
    std::unique_ptr<runtime::Module> module;
    if (!module_path.isEmpty())
        module = runtime::Module::load(module_path, &error);
    if (!module) {
        resources.unmount(overlay_path());
        return nullptr;
    }
    if (!print_version)
        _remove_other_modules(QFileInfo(module_path).dir().dirName());
    return module;
}

// The version the overlay pack names itself; "" when it cannot be read.
QString _overlay_own_version()
{
    runtime::Resources pack;
    if (!pack.mount(overlay_path()).isEmpty())
        return {};
    return pack_version(pack);
}

// An in-process restart may have mounted the overlay already; the start-up
// decides afresh what is mounted.
void _unmount_overlay(runtime::App& app)
{
    while (app.resources().unmount(overlay_path())) {
    }
}

void _print_version(runtime::App& app)
{
    const QString version = pack_version(app.resources());
    std::printf("Velmora Launcher %s\n", version.isEmpty() ? "?" : version.toUtf8().constData());
    std::fflush(stdout);
}

void _set_aside(runtime::StateFile& state, const QString& version)
{
    _warn(QStringLiteral("Launcher update %1 failed to start twice; using the built-in launcher.").arg(version));
    // An overlay set aside earlier is replaced: only the last one is kept.
    const QString failed_path = runtime::user_data_dir() + QLatin1Char('/') + QLatin1String(OVERLAY_FAILED);
    QFile::remove(failed_path);
    QFile::rename(overlay_path(), failed_path);
    state.set_value(_section(), VERSION_KEY, QString());
    state.set_value(_section(), FAILED, version);
    if (!state.save(state_path()))
        _warn(QStringLiteral("The launcher's update state could not be saved in %1.").arg(state_path()));
}

// Steps 1 and 2 of the start-up: counts and mounts a newer overlay, or sets
// aside one that failed twice. Returns the overlay's module when mounted.
std::unique_ptr<runtime::Module> _start_overlay(runtime::App& app, bool print_version)
{
    runtime::StateFile state;
    state.load(state_path());
    QString version = state.value(_section(), VERSION_KEY).toString();
    // A count below zero would buy a broken overlay extra starts.
    qint64 attempts = qMax<qint64>(0, state.value(_section(), ATTEMPTS, qint64(0)).toLongLong());
    const QString failed = state.value(_section(), FAILED).toString();
    if (version.isEmpty() || !QFileInfo(overlay_path()).isFile() || app.has_user_arg(QStringLiteral("--no-update")))
        return nullptr;
    // An install cut short between its two steps (the new pack renamed into
    // place, its state not yet saved) leaves a signed pack that names another
    // version than the state: the install is finished here as it would have
    // ended, so the player gets the new launcher rather than none.
    if (const QString own = _overlay_own_version();
        !own.isEmpty() && own != version && overlay_verified(!print_version)) {
        version = own;
        attempts = 0;
        state.set_value(_section(), VERSION_KEY, version);
        state.set_value(_section(), ATTEMPTS, attempts);
    }
    if (attempts >= 2) {
        _set_aside(state, version);
        return nullptr;
    }
    // The same rule as the check that offered the update: what it offers is
    // mounted, and a version once set aside never is again.
    if (!package::replaces_launcher(version, runtime::version_setting(), failed))
        return nullptr;
    // Counted before mounting, so a crash anywhere up to the window counts.
    // A start that cannot be counted (a full disk) runs the built-in launcher:
    // an overlay run uncounted could fail forever without being set aside.
    if (!print_version) {
        state.set_value(_section(), ATTEMPTS, attempts + 1);
        if (!state.save(state_path()))
            return nullptr;
        app.set_overlay_start_counted(true);
    }
    std::unique_ptr<runtime::Module> module = _mount_overlay(app, print_version);
    if (!module)
        _warn(QStringLiteral("Launcher update could not be loaded."));
    return module;
}

void _run_startup(runtime::App& app)
{
    app.set_overlay_start_counted(false);
    if (app.soft_restart())
        _unmount_overlay(app);
    const bool print_version = app.has_user_arg(QStringLiteral("--print-version"));
    std::unique_ptr<runtime::Module> module = _start_overlay(app, print_version);

    if (print_version) {
        _print_version(app);
        app.quit(0);
        return;
    }

    if (!module) {
        QString error;
        module = runtime::Module::load(_built_in_module_path(), &error);
        if (!module) {
            _warn(error);
            app.quit(1);
            return;
        }
    }
    // A soft restart drops every scene of the old module before the new one
    // registers its own, so nothing of the old window is reused.
    if (app.soft_restart())
        app.scenes().clear();
    register_boot_scene(app);
    module->register_scenes(app);
    _loaded_modules().push_back(std::move(module));
    if (!app.scenes().change_to(QLatin1String(MAIN))) {
        _warn(QStringLiteral("The launcher module has no window."));
        app.quit(1);
    }
}

} // namespace

void register_boot_scene(runtime::App& app)
{
    app.scenes().register_scene(QLatin1String(BOOT_SCENE), [](runtime::App& app) -> QWidget* {
        _run_startup(app);
        return nullptr;
    });
}

} // namespace boot

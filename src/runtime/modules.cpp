/*
 * Loads launcher modules, shared libraries that export four C-style functions, and works out the
 * names and folder such libraries have on each platform. Module::load() opens a library, checks
 * its exports, interface number and platform, and only then hands out a Module. version() and
 * register_scenes() rely on those checks.
 */
#include "modules.h"

#include "app.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QSysInfo>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace runtime {

namespace {

using InterfaceFn = int (*)();
using TextFn = const char* (*)();
using RegisterFn = void (*)(App*);

} // namespace

QString module_platform()
{
    return QStringLiteral(VELMORA_MODULE_PLATFORM);
}

QString module_file_name(const QString& name)
{
#if defined(Q_OS_WIN)
    return name + QStringLiteral(".dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("lib") + name + QStringLiteral(".dylib");
#else
    return QStringLiteral("lib") + name + QStringLiteral(".so");
#endif
}

// On Unix the function looks up its own address to find the binary that contains it, which may be
// a shared library outside the executable's folder. Elsewhere, or when the lookup fails, the
// application's folder is used.
QString library_folder()
{
#if defined(Q_OS_UNIX)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&library_folder), &info) && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

Module::Module(std::unique_ptr<QLibrary> library) : _library(std::move(library)) {}

// Modules stay loaded for the life of the process: scene widgets and their
// code may outlive the Module object.
Module::~Module() = default;

// `error` must point to a string; it is written only when the result is null.
std::unique_ptr<Module> Module::load(const QString& path, QString* error)
{
    auto library = std::make_unique<QLibrary>(path);
    // With every symbol resolved now, a missing one makes load() fail here instead of at some
    // later call.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library->load()) {
        *error = QStringLiteral("The module %1 could not be loaded.").arg(path);
        return nullptr;
    }
    const auto interface_fn = reinterpret_cast<InterfaceFn>(library->resolve("velmora_module_interface"));
    const auto platform_fn = reinterpret_cast<TextFn>(library->resolve("velmora_module_platform"));
    const auto version_fn = reinterpret_cast<TextFn>(library->resolve("velmora_module_version"));
    const auto register_fn = reinterpret_cast<RegisterFn>(library->resolve("velmora_module_register"));
    // The order matters: no function is called before all four are known to exist, and the
    // platform text is asked for only once the interface number agrees.
    if (!interface_fn || !platform_fn || !version_fn || !register_fn)
        *error = QStringLiteral("The module %1 is not a launcher module.").arg(path);
    else if (interface_fn() != MODULE_INTERFACE_VERSION)
        *error = QStringLiteral("The module %1 was built for another runtime.").arg(path);
    else if (QString::fromUtf8(platform_fn()) != module_platform())
        *error = QStringLiteral("The module %1 was built for another platform.").arg(path);
    else
        return std::unique_ptr<Module>(new Module(std::move(library)));
    return nullptr;
}

QString Module::path() const
{
    return _library->fileName();
}

QString Module::version() const
{
    // Needs no null test, because load() makes no Module without this export.
    const auto version_fn = reinterpret_cast<TextFn>(_library->resolve("velmora_module_version"));
    return QString::fromUtf8(version_fn());
}

void Module::register_scenes(App& app) const
{
    const auto register_fn = reinterpret_cast<RegisterFn>(_library->resolve("velmora_module_register"));
    register_fn(&app);
}

} // namespace runtime

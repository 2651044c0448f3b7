#include "test_hook.h"

#include "modules.h"

#include <QDir>
#include <QLibrary>

// The hook itself is a module of its own (test_hook.cpp) that the build makes
// for its tests and that no install or package carries: an installed
// launcher has no remote control, whatever its environment says.
namespace runtime::test_hook {

namespace {

using StartFn = QObject* (*)(const QString* socket_path, const QStringList* watched, QString* error);

StartFn _entry()
{
#if defined(VELMORA_TEST_HOOK_MODULE)
    // Kept loaded for the life of the process: the hook it makes may outlive
    // the loader's caller.
    static const StartFn entry = [] {
        QLibrary library(QDir(library_folder()).filePath(module_file_name(QStringLiteral("velmora_test_hook"))));
        library.setLoadHints(QLibrary::PreventUnloadHint);
        return reinterpret_cast<StartFn>(library.resolve("velmora_test_hook_start"));
    }();
    return entry;
#else
    return nullptr;
#endif
}

std::unique_ptr<QObject> _start(const QString& socket_path, const QStringList& watched, QString* error)
{
    const StartFn entry = _entry();
    if (!entry) {
        *error = QStringLiteral("This launcher has no test hook.");
        return nullptr;
    }
    return std::unique_ptr<QObject>(entry(&socket_path, &watched, error));
}

} // namespace

bool built_in()
{
    return _entry() != nullptr;
}

std::unique_ptr<QObject> start(const QString& socket_path, QString* error)
{
    return _start(socket_path, {}, error);
}

std::unique_ptr<QObject> start_from_environment(QString* error)
{
    const QString path = qEnvironmentVariable(ENVIRONMENT);
    if (path.isEmpty())
        return nullptr;
    QStringList watched;
    for (const QString& name : qEnvironmentVariable(WATCH_ENVIRONMENT).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!name.trimmed().isEmpty())
            watched.append(name.trimmed());
    }
    return _start(path, watched, error);
}

} // namespace runtime::test_hook

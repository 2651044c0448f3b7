#include "sound_player.h"

#include "modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

Q_LOGGING_CATEGORY(lc_sound, "velmora.sound", QtWarningMsg)

namespace runtime {

namespace {

using MakePlayer = QObject* (*)(QObject* parent, float volume);

// The folder this library was loaded from: the sound library is installed
// and built beside it.
QString _own_folder()
{
#if defined(Q_OS_UNIX)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&make_sound_player), &info) && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

MakePlayer _load()
{
    // Never unloaded, not even by Qt's clean-up at exit: the players it makes
    // live as long as their parents.
    QLibrary library(QDir(_own_folder()).filePath(module_file_name(QStringLiteral("velmora_sounds"))));
    library.setLoadHints(QLibrary::PreventUnloadHint);
    const auto make = reinterpret_cast<MakePlayer>(library.resolve("velmora_sound_player"));
    if (!make)
        qCWarning(lc_sound, "sounds unavailable: %s", qUtf8Printable(library.errorString()));
    return make;
}

} // namespace

QObject* make_sound_player(QObject* parent, float volume)
{
    static const MakePlayer make = _load();
    return make ? make(parent, volume) : nullptr;
}

} // namespace runtime

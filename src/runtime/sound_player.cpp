#include "sound_player.h"

#include "modules.h"

#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lc_sound, "velmora.sound", QtWarningMsg)

namespace runtime {

namespace {

using MakePlayer = QObject* (*)(QObject* parent, float volume);

MakePlayer _load()
{
    // Never unloaded, not even by Qt's clean-up at exit: the players it makes
    // live as long as their parents.
    QLibrary library(QDir(library_folder()).filePath(module_file_name(QStringLiteral("velmora_sounds"))));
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

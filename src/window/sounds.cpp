#include "sounds.h"

#include "shell.h"

#include "runtime/resources.h"

#include <QAudio>
#include <QFile>
#include <QSoundEffect>
#include <QUrl>

namespace window {

namespace {

QString _resource_path(const QString& key)
{
    return QStringLiteral("world/sfx/menu/SE_SYS_") + key + QStringLiteral(".wav");
}

} // namespace

MenuSounds::MenuSounds(runtime::Resources& resources, QObject* parent) : QObject(parent), _resources(resources)
{
    setObjectName(QStringLiteral("MenuSounds"));
    for (const QString& key : SOUND_KEYS) {
        auto* player = new QSoundEffect(parent);
        player->setObjectName(QStringLiteral("Sound_") + key);
        player->setVolume(volume());
        // The player forgets its volume when a file finishes loading.
        connect(player, &QSoundEffect::statusChanged, this, [player] {
            if (player->status() == QSoundEffect::Ready)
                player->setVolume(volume());
        });
        _players.insert(key, player);
    }
}

MenuSounds::~MenuSounds() = default;

float MenuSounds::volume()
{
    return QAudio::convertVolume(VOLUME_DB, QAudio::DecibelVolumeScale, QAudio::LinearVolumeScale);
}

bool MenuSounds::play(const QString& key)
{
    QSoundEffect* player = _players.value(key);
    if (!player)
        return false;
    Q_EMIT played(key);
    if (player->source().isEmpty()) {
        const QUrl source = _source_of(key);
        if (source.isEmpty())
            return true;
        player->setSource(source);
    }
    if (player->status() == QSoundEffect::Error)
        return true;
    player->stop();
    player->play();
    return true;
}

QUrl MenuSounds::_source_of(const QString& key)
{
    const QString path = _resource_path(key);
    if (!_resources.exists(path))
        return {};
    if (_resources.pack_of(path).isEmpty())
        return QUrl(QStringLiteral("qrc:/") + path);
    const std::optional<QByteArray> bytes = _resources.read(path);
    if (!bytes)
        return {};
    if (!_unpacked)
        _unpacked = std::make_unique<QTemporaryDir>();
    const QString file = _unpacked->filePath(key + QStringLiteral(".wav"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size())
        return {};
    return QUrl::fromLocalFile(file);
}

} // namespace window

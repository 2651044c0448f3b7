#include "sounds.h"

#include "shell.h"

#include "runtime/resources.h"
#include "runtime/sound_player.h"

#include <QFile>
#include <QMetaEnum>
#include <QMetaObject>
#include <QMetaProperty>
#include <QUrl>

#include <cmath>

namespace window {

namespace {

QString _resource_path(const QString& key)
{
    return QStringLiteral("world/sfx/menu/SE_SYS_") + key + QStringLiteral(".wav");
}

// Whether the player could not take its file (its status is Error).
bool _failed(const QObject* player)
{
    const QMetaObject* meta = player->metaObject();
    const QMetaProperty status = meta->property(meta->indexOfProperty("status"));
    return status.isEnumType() && status.read(player).toInt() == status.enumerator().keyToValue("Error");
}

} // namespace

MenuSounds::MenuSounds(runtime::Resources& resources, QObject* parent)
    : QObject(parent), _resources(resources), _parent(parent)
{
    setObjectName(QStringLiteral("MenuSounds"));
}

MenuSounds::~MenuSounds() = default;

float MenuSounds::volume()
{
    return std::pow(10.0f, VOLUME_DB / 20.0f);
}

void MenuSounds::_make_players()
{
    _players_made = true;
    for (const QString& key : SOUND_KEYS) {
        QObject* player = runtime::make_sound_player(_parent, volume());
        if (!player)
            return;
        player->setObjectName(QStringLiteral("Sound_") + key);
        _players.insert(key, player);
    }
}

bool MenuSounds::play(const QString& key)
{
    if (!SOUND_KEYS.contains(key))
        return false;
    Q_EMIT played(key);
    if (!_players_made)
        _make_players();
    QObject* player = _players.value(key);
    if (!player)
        return true;
    if (player->property("source").toUrl().isEmpty()) {
        const QUrl source = _source_of(key);
        if (source.isEmpty())
            return true;
        player->setProperty("source", source);
    }
    if (_failed(player))
        return true;
    QMetaObject::invokeMethod(player, "stop");
    QMetaObject::invokeMethod(player, "play");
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

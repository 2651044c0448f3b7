/*
 * Plays the menu sounds through player objects that are made late and driven only by property and
 * method names. A play announces its key, makes the players if none were tried yet, gives the
 * player its source on first use, then restarts it. The source is either a built-in resource or a
 * temporary copy of a pack's file.
 */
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
    // Going through the meta-object keeps the player's own type out of this file; the enum value
    // is looked up by its key name.
    const QMetaObject* meta = player->metaObject();
    const QMetaProperty status = meta->property(meta->indexOfProperty("status"));
    return status.isEnumType() && status.read(player).toInt() == status.enumerator().keyToValue("Error");
}

} // namespace

QString sound_key(Sound sound)
{
    switch (sound) {
    case Sound::Confirm:
        return QStringLiteral("KETTEI");
    case Sound::Cancel:
        return QStringLiteral("CANCEL");
    case Sound::CardMove:
        return QStringLiteral("CARD_MOVE");
    case Sound::WindowOpen:
        return QStringLiteral("WINDOW_OP");
    case Sound::WindowClose:
        return QStringLiteral("WINDOW_CL");
    case Sound::Error:
        return QStringLiteral("ERROR");
    case Sound::UnlockRelease:
        return QStringLiteral("UNLOCK_REL");
    }
    Q_UNREACHABLE();
    return {};
}

MenuSounds::MenuSounds(runtime::Resources& resources, QObject* parent)
    : QObject(parent), _resources(resources), _parent(parent)
{
    setObjectName(QStringLiteral("MenuSounds"));
}

MenuSounds::~MenuSounds() = default;

float MenuSounds::volume()
{
    // Decibels to amplitude: 10^(-6 / 20) is about 0.501, so the players run at half amplitude.
    return std::pow(10.0f, VOLUME_DB / 20.0f);
}

void MenuSounds::_make_players()
{
    // Set before the loop, so a failed attempt is not repeated at each later play.
    _players_made = true;
    for (const Sound sound : ALL_SOUNDS) {
        const QString key = sound_key(sound);
        QObject* player = runtime::make_sound_player(_parent, volume());
        if (!player)
            return;
        player->setObjectName(QStringLiteral("Sound_") + key);
        _players.insert(key, player);
    }
}

void MenuSounds::play(Sound sound)
{
    const QString key = sound_key(sound);
    Q_EMIT played(key);
    if (!_players_made)
        _make_players();
    QObject* player = _players.value(key);
    if (!player)
        return;
    // An empty source means this player has not played yet. When no source is found it stays
    // empty, and the next play looks again.
    if (player->property("source").toUrl().isEmpty()) {
        const QUrl source = _source_of(key);
        if (source.isEmpty())
            return;
        player->setProperty("source", source);
    }
    if (_failed(player))
        return;
    QMetaObject::invokeMethod(player, "stop");
    QMetaObject::invokeMethod(player, "play");
}

QUrl MenuSounds::_source_of(const QString& key)
{
    const QString path = _resource_path(key);
    if (!_resources.exists(path))
        return {};
    // No pack name means the file is built in and can be played in place.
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
    // The file object is closed on return, which flushes it before the player opens the path.
    return QUrl::fromLocalFile(file);
}

} // namespace window

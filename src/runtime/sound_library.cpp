// The runtime's sound library: the one part of the launcher that links Qt
// Multimedia, loaded by runtime::make_sound_player at the first sound.
#include <QSoundEffect>

extern "C" Q_DECL_EXPORT QObject* velmora_sound_player(QObject* parent, float volume)
{
    auto* player = new QSoundEffect(parent);
    player->setVolume(volume);
    // The player forgets its volume when a file finishes loading.
    QObject::connect(player, &QSoundEffect::statusChanged, player, [player, volume] {
        if (player->status() == QSoundEffect::Ready)
            player->setVolume(volume);
    });
    return player;
}

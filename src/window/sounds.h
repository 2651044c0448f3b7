#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <memory>

namespace runtime {
class Resources;
}

namespace window {

// The seven menu sounds, in the order their players are made.
enum class Sound { Confirm, Cancel, CardMove, WindowOpen, WindowClose, Error, UnlockRelease };
inline constexpr std::array ALL_SOUNDS{Sound::Confirm,     Sound::Cancel, Sound::CardMove,     Sound::WindowOpen,
                                       Sound::WindowClose, Sound::Error,  Sound::UnlockRelease};
// The sound's key, the one place its text is written: its file is
// world/sfx/menu/SE_SYS_<key>.wav, its player is named Sound_<key>.
QString sound_key(Sound sound);

// The menu sounds: one player per key, children of the window's
// root, each at -6 dB. The players are made at the first play (with the
// runtime's sound library, runtime/sound_player.h), and a player takes its
// file on its own first play, so a window that never sounds never loads the
// audio libraries nor wakes the audio system. Without the library, an audio
// device, or the file, a play stays silent.
class MenuSounds : public QObject {
    Q_OBJECT
public:
    static constexpr float VOLUME_DB = -6.0f;

    MenuSounds(runtime::Resources& resources, QObject* parent);
    ~MenuSounds() override;

    // Plays `sound` from its start, cutting off a play still running.
    void play(Sound sound);
    // The player of `sound` (a QSoundEffect, see runtime/sound_player.h);
    // null before the first play.
    QObject* player(Sound sound) const { return _players.value(sound_key(sound)); }
    // The linear volume of VOLUME_DB.
    static float volume();

Q_SIGNALS:
    // A play of `key` was asked for (whether or not a device sounds it).
    void played(const QString& key);

private:
    void _make_players();
    QUrl _source_of(const QString& key);

    runtime::Resources& _resources;
    QObject* _parent;
    bool _players_made = false;
    QHash<QString, QObject*> _players;
    // Sounds that come from a mounted pack are copied here: a player reads
    // only files and built-in resources.
    std::unique_ptr<QTemporaryDir> _unpacked;
};

} // namespace window

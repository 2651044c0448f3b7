#pragma once

#include <QString>

#include <optional>

namespace runtime {
class FrameClock;
}

namespace server {

class Storage;
struct Player;

// Sessions are 256-bit random tokens handed to the player once; the database
// keeps only their SHA-256, so a copy of it signs nobody in.
class Sessions {
public:
    static constexpr int TOKEN_BYTES = 32;
    static constexpr int MAX_TOKEN_LENGTH = 1024;

    Sessions(Storage& storage, runtime::FrameClock& clock, qint64 idle_ms);

    QString issue(const QString& player_id);
    // The player the token belongs to, when it is known and was used within
    // the idle time; each successful look-up counts as a use.
    std::optional<QString> player_for(const QString& token);
    // The same, with the player's record read along.
    std::optional<Player> player_of(const QString& token);
    void revoke(const QString& token);
    // Removes sessions idle for longer than the idle time.
    int purge();

    static QString hash(const QString& token);

private:
    Storage& _storage;
    runtime::FrameClock& _clock;
    qint64 _idle_ms;
};

} // namespace server

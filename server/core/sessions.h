#pragma once

#include "core/storage.h"

#include <QString>

#include <optional>

namespace runtime {
class FrameClock;
}

namespace server {

class Storage;
struct Player;

// What a session look-up found. A database that did not answer knows
// nothing of the session: that is never taken for an ended one.
struct SessionLookup {
    enum class Outcome { Found, Unknown, Unavailable };
    Outcome outcome = Outcome::Unknown;
    std::optional<Player> player; // when found

    bool found() const { return outcome == Outcome::Found; }
    bool unavailable() const { return outcome == Outcome::Unavailable; }
};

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
    [[nodiscard]] SessionLookup player_of(const QString& token);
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

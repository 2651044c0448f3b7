/*
 * Makes, checks and ends player sessions. A token is hashed before it reaches storage, so look-up
 * and revocation depend on hash() giving what issue() stored.
 */
#include "core/sessions.h"

#include "core/storage.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"

#include <QCryptographicHash>

namespace server {

Sessions::Sessions(Storage& storage, runtime::FrameClock& clock, qint64 idle_ms)
    : _storage(storage), _clock(clock), _idle_ms(idle_ms)
{}

QString Sessions::hash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString Sessions::issue(const QString& player_id)
{
    const QByteArray bytes = runtime::crypto::random_bytes(TOKEN_BYTES);
    // Too few random bytes give an empty token, which callers must treat as failure.
    if (bytes.size() != TOKEN_BYTES)
        return {};
    // 32 bytes become 43 URL-safe characters once the padding is dropped.
    const QString token = QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return _storage.add_session(hash(token), player_id, _clock.unix_time_ms()) ? token : QString();
}

SessionLookup Sessions::player_of(const QString& token)
{
    // Oversized input is turned away before hashing or a database query.
    if (token.isEmpty() || token.size() > MAX_TOKEN_LENGTH)
        return {};
    std::optional<Player> player = _storage.session_owner(hash(token), _clock.unix_time_ms(), _idle_ms);
    if (player)
        return {SessionLookup::Outcome::Found, std::move(player)};
    return {_storage.failed() ? SessionLookup::Outcome::Unavailable : SessionLookup::Outcome::Unknown, std::nullopt};
}

void Sessions::revoke(const QString& token)
{
    _storage.remove_session(hash(token));
}

int Sessions::purge()
{
    // The cutoff lies one use step beyond the idle time.
    return _storage.remove_idle_sessions(_clock.unix_time_ms() - _idle_ms - Storage::use_step_ms(_idle_ms));
}

} // namespace server

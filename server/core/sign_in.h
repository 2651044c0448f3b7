#pragma once

#include "core/config.h"
#include "core/rate_limit.h"

#include <QHttpServerResponse>
#include <QObject>

#include <optional>

class QHttpServerRequest;
namespace runtime {
class FrameClock;
}

namespace server {

class DiscordOAuth;
class ServiceClock;
class Sessions;
class Storage;
struct Player;

// The browser sign-in. The launcher opens /login with a random state and
// polls /login/status with it; the page signs the player in (as a local
// demo account, or through Discord) and binds the outcome to the state. A
// state is single-use and lives at most STATE_LIFETIME_MS from its first
// visit; the session is made only when the launcher collects it. The
// launcher may cancel a state at any time before that: the page then says
// so, and nothing it is sent afterwards signs anyone in under that state.
class SignIn : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 STATE_LIFETIME_MS = 10 * 60 * 1000;
    static constexpr int MAX_NAME = 32; // characters, not UTF-16 units
    // How long a finished or abandoned state is remembered (and refused).
    static constexpr qint64 STATE_MEMORY_MS = 30LL * 24 * 3600 * 1000;

    // `time` sets and checks the states' deadlines, which other servers
    // check and set too.
    SignIn(Storage& storage, Sessions& sessions, runtime::FrameClock& clock, const ServiceClock& time,
           const Config& config, const QString& base_url, QObject* parent = nullptr);

    QHttpServerResponse page(const QHttpServerRequest& request);          // GET /login
    QHttpServerResponse dev_sign_in(const QHttpServerRequest& request);   // POST /login
    QHttpServerResponse to_provider(const QHttpServerRequest& request);   // GET /login/discord
    QHttpServerResponse from_provider(const QHttpServerRequest& request); // GET /login/callback
    QHttpServerResponse status(const QHttpServerRequest& request);        // GET /login/status
    QHttpServerResponse cancel(const QHttpServerRequest& request);        // POST /login/cancel

    static bool valid_state(const QString& state);
    // A display name the page accepts: trimmed, 1 to 32 characters, no controls.
    static QString clean_name(const QString& name);

Q_SIGNALS:
    // A player signed in for the first time.
    void player_created(const QString& id);

private:
    std::optional<QHttpServerResponse> _refuse_state(const QString& state);
    QHttpServerResponse _not_completed() const;
    std::optional<Player> _find_or_create(const QString& provider, const QString& key, const QString& name,
                                          const QString& avatar);
    QString _new_dev_id();
    bool _expired(qint64 created_at) const;
    QString _visitor(const QHttpServerRequest& request) const;

    Storage& _storage;
    Sessions& _sessions;
    runtime::FrameClock& _clock;
    const ServiceClock& _time;
    bool _dev_login;
    bool _secure_cookie; // players reach the server over HTTPS
    DiscordOAuth* _oauth = nullptr;
    RateLimit _visits;
    QHostAddress _proxy;
};

} // namespace server

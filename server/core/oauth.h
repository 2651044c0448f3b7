#pragma once

#include "core/config.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace server {

struct ProviderUser {
    QString id;
    QString name;
    QString avatar;
};

// The OAuth2 authorization-code flow against Discord (or whatever the
// configured endpoints point at): the authorize link, then code → token →
// user. The client secret travels only in the token request's body.
class DiscordOAuth : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<ProviderUser> user, QString error)>;

    DiscordOAuth(OAuthConfig config, QString redirect_uri, QObject* parent = nullptr);

    QUrl authorize_url(const QString& nonce) const;
    // Exchanges the callback's code; `done` runs once, on this object's thread.
    void finish(const QString& code, Done done);

private:
    void _fetch_user(const QString& access_token, Done done);

    OAuthConfig _config;
    QString _redirect_uri;
    QNetworkAccessManager _network;
};

} // namespace server

/*
 * Builds the sign-in link, then turns the code that comes back into a user through two chained
 * requests: finish() posts the code for an access token, and _fetch_user() uses that token to read
 * the user record. Both requests are asynchronous, and the caller's Done is carried through the
 * lambdas until one branch calls it. A failure at either step ends the chain with the same FAILED
 * sentence.
 */
#include "core/oauth.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace server {

namespace {

constexpr int TIMEOUT_MS = 15000;
constexpr qint64 MAX_REPLY = 64 * 1024;
const QString FAILED = QStringLiteral("Discord sign-in failed.");

// Folds a network error, an oversized body, invalid JSON and JSON that is not an object into one
// empty object, so callers only check whether the fields they need are there. The size is tested
// before readAll() parses anything.
QJsonObject _json_reply(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > MAX_REPLY)
        return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

} // namespace

DiscordOAuth::DiscordOAuth(OAuthConfig config, QString redirect_uri, QObject* parent)
    : QObject(parent), _config(std::move(config)), _redirect_uri(std::move(redirect_uri))
{
    // Covers both requests: a stalled one is aborted and still emits finished, so `done` gets its
    // failure instead of waiting forever.
    _network.setTransferTimeout(TIMEOUT_MS);
}

QUrl DiscordOAuth::authorize_url(const QString& nonce) const
{
    QUrl url(_config.authorize_url);
    // Starts from the query already in the configured address, so parameters set there are kept.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), _config.client_id);
    query.addQueryItem(QStringLiteral("scope"), _config.scope);
    query.addQueryItem(QStringLiteral("state"), nonce);
    query.addQueryItem(QStringLiteral("redirect_uri"), _redirect_uri);
    url.setQuery(query);
    return url;
}

void DiscordOAuth::finish(const QString& code, Done done)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    // OAuth wants the same redirect address here as in authorize_url(), which is why both use
    // _redirect_uri.
    form.addQueryItem(QStringLiteral("redirect_uri"), _redirect_uri);
    form.addQueryItem(QStringLiteral("client_id"), _config.client_id);
    form.addQueryItem(QStringLiteral("client_secret"), _config.client_secret);
    QNetworkRequest request{QUrl(_config.token_url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = _network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        // The reply is still emitting its signal, so it is deleted later, from the event loop;
        // reading it below is fine.
        reply->deleteLater();
        const QString token = _json_reply(reply).value(QStringLiteral("access_token")).toString();
        if (token.isEmpty()) {
            done(std::nullopt, FAILED);
            return;
        }
        _fetch_user(token, done);
    });
}

void DiscordOAuth::_fetch_user(const QString& access_token, Done done)
{
    QNetworkRequest request{QUrl(_config.user_url)};
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + access_token.toUtf8());
    QNetworkReply* reply = _network.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const QJsonObject user = _json_reply(reply);
        ProviderUser found;
        found.id = user.value(QStringLiteral("id")).toString();
        found.name = user.value(QStringLiteral("global_name")).toString();
        // A null or absent "global_name" reads as an empty string, and the "username" takes its
        // place.
        if (found.name.isEmpty())
            found.name = user.value(QStringLiteral("username")).toString();
        found.avatar = user.value(QStringLiteral("avatar")).toString();
        // The avatar may stay empty; an id and a name are required.
        if (found.id.isEmpty() || found.name.isEmpty()) {
            done(std::nullopt, FAILED);
            return;
        }
        done(found, {});
    });
}

} // namespace server

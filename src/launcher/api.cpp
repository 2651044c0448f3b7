#include "api.h"

#include "online_servers.h"
#include "version.h"

#include "runtime/app.h"
#include "runtime/frame_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <optional>

namespace api {

QString base_override;

namespace {

// Requests are logged by path without their query (a sign-in state travels
// there), replies by code; bodies, which carry the session, never.
Q_LOGGING_CATEGORY(lc_api, "velmora.api", QtWarningMsg)

QString _loggable(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

const QString HTTPS = QStringLiteral("https://");
const QString HTTP = QStringLiteral("http://");

// The first "--server=" user argument, when there is one (even empty).
std::optional<QString> _server_argument()
{
    const runtime::App* app = runtime::App::instance();
    if (!app)
        return std::nullopt;
    const QString prefix = QStringLiteral("--server=");
    for (const QString& arg : app->user_args()) {
        if (arg.startsWith(prefix)) {
            QString value = arg.mid(prefix.size());
            if (value.endsWith(QLatin1Char('/')))
                value.chop(1);
            return value;
        }
    }
    return std::nullopt;
}

// No usable HTTP reply: a network or proxy error (QNetworkReply numbers them
// below 200; a time-out counts even after the status line came), or no
// status at all. Errors from 200 up stand for HTTP statuses, passed on.
// Keeps no cookie and sends none. The launcher's requests carry what they
// need in their bodies; a cookie one server's answer set would otherwise go
// along with later requests to its host, pictures included.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool _transport_failed(const QNetworkReply* reply)
{
    const int error = reply->error();
    return (error > 0 && error < 200) || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

// Any JSON value, not only a document's object or array: the text is read as
// the one element of an array. Undefined when empty or not JSON.
QJsonValue _parse_json(const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "\n]", &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return wrapped.array().at(0);
}

QString base()
{
    if (!base_override.isEmpty())
        return base_override;
    if (const auto argument = _server_argument())
        return *argument;
    return http_base(online_servers::address(0));
}

QString cut(const QString& text, int limit)
{
    qsizetype end = 0;
    for (int count = 0; count < limit && end < text.size(); ++count)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

QString http_base(const QString& server)
{
    QString text = server.trimmed();
    if (text.startsWith(QLatin1String("wss://")))
        text = HTTPS + text.mid(6);
    else if (text.startsWith(QLatin1String("ws://")))
        text = HTTP + text.mid(5);
    else if (!text.startsWith(HTTPS) && !text.startsWith(HTTP))
        return {};
    const int host_start = int(text.indexOf(QLatin1String("://"))) + 3;
    const int slash = int(text.indexOf(QLatin1Char('/'), host_start));
    return slash < 0 ? text : text.left(slash);
}

QString social_url()
{
    const QString address = base();
    if (address.startsWith(HTTPS))
        return QStringLiteral("wss://") + address.mid(HTTPS.size()) + QStringLiteral("/social");
    if (address.startsWith(HTTP))
        return QStringLiteral("ws://") + address.mid(HTTP.size()) + QStringLiteral("/social");
    return {};
}

Api::Api(runtime::FrameClock& clock, QObject* parent)
    : QObject(parent), _clock(clock), _network(new QNetworkAccessManager(this))
{
    setObjectName(QStringLiteral("Api"));
    _network->setCookieJar(new NoCookies(_network));
}

Api::~Api()
{
    // Drop what is in flight: no callback may run into a half-destroyed owner.
    const auto replies = _network->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
}

void Api::send(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
               const QObject* context, Done done_in_context, double timeout)
{
    const Done done = _bound(context, std::move(done_in_context));
    const QString address = base();
    if (address.isEmpty()) {
        done(0, QJsonValue(QJsonValue::Undefined));
        return;
    }
    const QUrl url(address + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        done(0, QJsonValue(QJsonValue::Undefined));
        return;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("User-Agent", QByteArrayLiteral("VelmoraLauncher/") + version::VERSION);
    // A body may carry the session: a redirect that keeps it (307, 308) is
    // followed only on the same origin, so the session reaches no other host.
    if (body)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const QByteArray payload = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
    QNetworkReply* reply = method == QLatin1String("GET")
                               ? _network->get(request)
                               : _network->sendCustomRequest(request, method.toLatin1(), payload);
    if (!reply) {
        done(0, QJsonValue(QJsonValue::Undefined));
        return;
    }
    _arm_timeout(reply, timeout);
    const std::shared_ptr<BoundedBody> body_read = _collect_bounded(reply, JSON_MAX_BYTES);
    qCDebug(lc_api).noquote() << method << _loggable(url);
    connect(reply, &QNetworkReply::finished, this, [reply, body_read, done, method, url] {
        reply->deleteLater();
        // Cut off at the limit: the status line came, the body is unusable,
        // as a body that is not JSON is.
        if (body_read->too_large && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            done(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), QJsonValue(QJsonValue::Undefined));
            return;
        }
        if (_transport_failed(reply)) {
            qCWarning(lc_api).noquote() << method << _loggable(url) << "got no reply:" << reply->error();
            done(0, QJsonValue(QJsonValue::Undefined));
            return;
        }
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCDebug(lc_api).noquote() << method << _loggable(url) << "answered" << code;
        // Read as UTF-8 text first: a stray invalid byte becomes U+FFFD
        // instead of costing the whole reply.
        done(code, _parse_json(QString::fromUtf8(body_read->bytes).toUtf8()));
    });
}

void Api::get_json(const QString& path, const QObject* context, Done done)
{
    send(QStringLiteral("GET"), path, std::nullopt, context, std::move(done));
}

void Api::post_json(const QString& path, const QJsonObject& body, const QObject* context, Done done)
{
    send(QStringLiteral("POST"), path, body, context, std::move(done));
}

std::shared_ptr<Api::BoundedBody> Api::_collect_bounded(QNetworkReply* reply, qint64 max_bytes)
{
    auto body = std::make_shared<BoundedBody>();
    const auto refuse = [reply, body] {
        body->too_large = true;
        body->bytes.clear();
        body->bytes.squeeze();
        reply->abort();
    };
    const auto take = [reply, body, max_bytes, refuse] {
        if (body->too_large)
            return;
        body->bytes += reply->read(max_bytes + 1 - body->bytes.size());
        if (body->bytes.size() > max_bytes)
            refuse();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, max_bytes, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > max_bytes)
            refuse();
    });
    connect(reply, &QNetworkReply::readyRead, this, take);
    // Connected before the caller's own handler of `finished`, so the rest
    // is taken before the caller reads the body.
    connect(reply, &QNetworkReply::finished, this, take);
    return body;
}

void Api::_arm_timeout(QNetworkReply* reply, double seconds)
{
    // The timer belongs to the reply: once the reply is gone it does nothing.
    const int timer = _clock.after(seconds, reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::finished, this, [this, timer] { _clock.cancel(timer); });
}

} // namespace api

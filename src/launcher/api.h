#pragma once

#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace runtime {
class FrameClock;
}

// The game server's address and the launcher's requests to it.
namespace api {

// When not empty, the base address ahead of every other source (hosts and
// tests redirect the launcher with it).
extern QString base_override;

// The HTTP base address, resolved anew at every call: `base_override`, else
// the first user argument "--server=<url>" (one trailing "/" removed, the
// value otherwise as given), else the default server's address. "" when none
// can be formed.
QString base();
// The base address of a server address: "wss://" becomes "https://", "ws://"
// becomes "http://", and any path is dropped. "" for any other scheme.
QString http_base(const QString& server);
// The social service's WebSocket address: the base address with "https://"
// made "wss://" (or "http://" made "ws://") plus "/social"; "" when the base
// address is neither.
QString social_url();

// The first `limit` characters of `text`, a character that takes two UTF-16
// units (a surrogate pair) counting as one and never split. Texts from the
// server are cut with it.
QString cut(const QString& text, int limit);

// A reply body as JSON: any JSON value, not only an object or array;
// undefined when the body is empty or not JSON.
QJsonValue _parse_json(const QByteArray& body);

// The image cache file for `url`: "cache/" in the user data folder plus the
// first 24 hexadecimal digits of the URL's SHA-256.
QString image_cache_path(const QString& url);

// Sends the launcher's JSON requests and fetches remote pictures.
//
// Every request completes through exactly one callback, on the UI thread:
// `done(code, data)` with the HTTP status (0 when no HTTP reply came: no base
// address, a request that could not start, a transport failure or the
// time-out) and the body parsed as JSON (an undefined QJsonValue when the
// body was empty or not JSON). Requests that cannot start call back before
// `send` returns. Requests still in flight when the Api is destroyed are
// dropped without a callback. Time-outs are counted in frame time.
//
// Every call names a `context` object, as a Qt connection does: once it is
// destroyed the callback is dropped (the request itself still runs to its
// end, so a picture still reaches the cache). A widget that asks passes
// itself, so no answer ever lands in a widget that is gone.
class Api : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(int code, const QJsonValue& data)>;
    // A null QImage means "no picture".
    using ImageDone = std::function<void(const QImage& picture)>;

    static constexpr double TIMEOUT_SECONDS = 15.0;
    static constexpr double IMAGE_TIMEOUT_SECONDS = 20.0;
    static constexpr qint64 IMAGE_MAX_BYTES = 8 * 1024 * 1024;
    // A JSON answer larger than this is not read further and counts as one
    // that is not JSON: the launcher info document, the largest, stays far
    // below it.
    static constexpr qint64 JSON_MAX_BYTES = 4 * 1024 * 1024;

    explicit Api(runtime::FrameClock& clock, QObject* parent = nullptr);
    ~Api() override;

    // One request to base() + `path` ("/" then path and query), with the
    // launcher's Content-Type and User-Agent headers and `body` as JSON text
    // (empty when there is none). The time-out covers the whole request.
    void send(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
              const QObject* context, Done done, double timeout = TIMEOUT_SECONDS);
    void get_json(const QString& path, const QObject* context, Done done);
    void post_json(const QString& path, const QJsonObject& body, const QObject* context, Done done);

    // The picture at an "https://" or "http://" URL, from the image cache when
    // a good copy is there (answered before returning), else fetched and
    // cached when it decodes. `done` runs exactly once; a refused URL or a
    // cache hit answers before `image` returns.
    void image(const QString& url, const QObject* context, ImageDone done);

    using BytesDone = std::function<void(const std::optional<QByteArray>& body)>;
    // The body of a GET of `url` (http:// or https://) when it answers 200
    // within `max_bytes` and `timeout` seconds; none otherwise.
    void bytes(const QString& url, qint64 max_bytes, double timeout, const QObject* context, BytesDone done);

private:
    void _arm_timeout(QNetworkReply* reply, double seconds);
    // The body of `reply`, taken as it arrives so that one past `max_bytes`
    // is cut off at the limit (the reply aborted) instead of being buffered
    // whole; read it once the reply finished.
    struct BoundedBody {
        QByteArray bytes;
        bool too_large = false;
    };
    std::shared_ptr<BoundedBody> _collect_bounded(QNetworkReply* reply, qint64 max_bytes);
    // `fn` made to do nothing once `context` is destroyed.
    template <class... Args>
    static std::function<void(Args...)> _bound(const QObject* context, std::function<void(Args...)> fn)
    {
        return [guard = QPointer<const QObject>(context), fn = std::move(fn)](Args... args) {
            if (guard)
                fn(args...);
        };
    }

    runtime::FrameClock& _clock;
    QNetworkAccessManager* _network;
};

} // namespace api

/*
 * Answers two read-only addresses from callbacks given at construction, so each request sees the
 * state of that moment and nothing is cached here. The routes are set up in the constructor, but
 * no connection is taken until listen() has opened the port and bound it to the HTTP server. Other
 * paths get a 404 naming the two that exist.
 */
#include "core/operator_listener.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponder::StatusCode;

// Marked "no-store" so that a cache in between cannot repeat an old readiness answer.
QHttpServerResponse _plain(const QByteArray& text, Status status)
{
    QHttpServerResponse response(QByteArrayLiteral("text/plain; charset=utf-8"), text, status);
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
}

} // namespace

// `metrics` is kept by reference and must outlive this object, as must whatever the two callbacks
// capture.
OperatorListener::OperatorListener(const Metrics& metrics, std::function<Metrics::Gauges()> gauges,
                                   std::function<bool()> ready, QObject* parent)
    : QObject(parent), _metrics(metrics), _gauges(std::move(gauges)), _ready(std::move(ready)),
      _http(new QHttpServer(this)), _listener(new QTcpServer(this))
{
    const auto read = Method::Get | Method::Head;
    _http->route(QStringLiteral("/metrics"), read, [this] {
        // _gauges() runs once per scrape, and its result is written out together with the running
        // counters.
        QHttpServerResponse response(QByteArray(Metrics::CONTENT_TYPE), _metrics.text(_gauges()));
        response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
        return response;
    });
    _http->route(QStringLiteral("/ready"), read, [this] {
        return _ready()
                   ? _plain(QByteArrayLiteral("ready\n"), Status::Ok)
                   : _plain(QByteArrayLiteral("not ready: the database does not answer\n"), Status::ServiceUnavailable);
    });
    _http->setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
        responder.write(QByteArrayLiteral("Only /metrics and /ready are here.\n"),
                        QByteArrayLiteral("text/plain; charset=utf-8"), Status::NotFound);
    });
}

QString OperatorListener::listen(const QHostAddress& host, quint16 port)
{
    // The port is opened before bind(), which expects a server that is already listening; on
    // failure nothing is bound and the sentence carries the socket's reason.
    if (!_listener->listen(host, port))
        return QStringLiteral("Could not listen for metrics on %1:%2: %3")
            .arg(host.toString())
            .arg(port)
            .arg(_listener->errorString());
    _http->bind(_listener);
    return {};
}

// Gives the port really in use, which differs from the requested one when that was 0; it is 0
// while not listening.
quint16 OperatorListener::port() const
{
    return _listener->serverPort();
}

} // namespace server

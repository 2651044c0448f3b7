// The peer of the server benchmark: a bare Qt HttpServer that answers
// GET /launcher/info with fixed bytes (the real server's document, read from
// a file once), so the two differ only by what velmora-server does per request.
// Usage: bench_server_peer <port> <body file>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: bench_server_peer <port> <body file>\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fputs("bench_server_peer: cannot read the body file\n", stderr);
        return 1;
    }
    const QByteArray body = file.readAll();
    QHttpServer http;
    http.route(QStringLiteral("/launcher/info"), QHttpServerRequest::Method::Get, [&body] {
        QHttpServerResponse response(QByteArrayLiteral("application/json"), body);
        response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
        return response;
    });
    const quint16 port = QByteArray(argv[1]).toUShort();
    if (http.listen(QHostAddress::LocalHost, port) != port) {
        std::fputs("bench_server_peer: cannot listen\n", stderr);
        return 1;
    }
    return QCoreApplication::exec();
}

// JSON requests to the game server, over a real connection on 127.0.0.1: the
// first byte picks the route, the rest is the body, in which "$S" stands for
// a signed-in player's session so that the fuzzer reaches past the sign-in
// check. Whatever the body, the server answers, and never with a 5xx.

#include "../fuzz_support.h"

#include "server_fixture.h"

namespace {

struct Server {
    server_test::ServerFixture fixture;
    QString session;
    Server() { session = fixture.sign_in(QStringLiteral("fuzz")); }
};

Server& _server()
{
    fuzz::ensure_app();
    static Server* server = new Server(); // kept for the life of the process
    return *server;
}

} // namespace

VELMORA_FUZZ_TARGET()
{
    if (size == 0)
        return 0;
    static const QString ROUTES[] = {
        QStringLiteral("/launcher/me"),
        QStringLiteral("/launcher/privacy"),
        QStringLiteral("/launcher/download"),
        QStringLiteral("/login"),
    };
    Server& server = _server();
    const QString route = ROUTES[data[0] % std::size(ROUTES)];
    QByteArray body = fuzz::bytes(data + 1, size - 1);
    body.replace("$S", server.session.toUtf8());
    const server_test::Reply reply = server.fixture.post(route, body);
    FUZZ_CHECK(reply.code >= 200 && reply.code < 500);
    return 0;
}

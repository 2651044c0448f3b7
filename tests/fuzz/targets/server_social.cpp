// Messages to the server's social service, over a real WebSocket on
// 127.0.0.1 from a signed-in launcher: the input is a run of text messages
// split at record separators (0x1e). Whatever they hold, the service keeps
// serving the connection (a "ping" sent after them is answered) and never
// closes it but with its own refusals (4003: session ended, 1009: too large).

#include "../fuzz_support.h"

#include "server_fixture.h"
#include "support/test_support.h"

#include <memory>

namespace {

struct Hub {
    server_test::ServerFixture fixture;
    QString session;
    QString friend_session;
    Hub()
    {
        session = fixture.sign_in(QStringLiteral("fuzz"));
        friend_session = fixture.sign_in(QStringLiteral("friend"));
    }
};

Hub& _hub()
{
    fuzz::ensure_app();
    static Hub* hub = new Hub(); // kept for the life of the process
    return *hub;
}

} // namespace

VELMORA_FUZZ_TARGET()
{
    Hub& hub = _hub();
    auto client = std::make_unique<server_test::SocialClient>(
        hub.fixture.url(QStringLiteral("/social")).replace(QStringLiteral("http://"), QStringLiteral("ws://")));
    FUZZ_CHECK(client->hello(hub.session));
    const QByteArray input = fuzz::bytes(data, size);
    for (QByteArray message : input.split('\x1e')) {
        message.replace("$S", hub.session.toUtf8());
        message.replace("$F", hub.fixture.player_id(hub.friend_session).toUtf8());
        client->send_text(QString::fromUtf8(message));
    }
    // A minute of the server's time: the message budget is full again.
    hub.fixture.clock().advance(60.0, 1.0);
    client->clear();
    client->send_text(QStringLiteral("ping"));
    const bool answered = test_support::wait_for_io(
        [&] { return client->texts().contains(QStringLiteral("pong")) || !client->connected(); }, 5000);
    FUZZ_CHECK(answered);
    if (!client->connected())
        FUZZ_CHECK(client->close_code() == 4003 || client->close_code() == 1009);
    return 0;
}

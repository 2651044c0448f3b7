// Discord sign-in against a fake provider on loopback: the redirect with
// its browser-bound state, code exchange, user look-up and failures.
#include "server_fixture.h"

#include "support/test_support.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using server_test::Reply;
using server_test::ServerFixture;

namespace {

// Answers the token and user requests of the authorization-code flow.
class FakeProvider {
public:
    // The routes are set before listen() so that the first request already finds them. Both
    // answers are fixed, so the outcome of a sign-in depends on what the server under test sends.
    FakeProvider()
    {
        // The handler captures this, so the provider has to stay at one address while it serves.
        // It does so as a direct member of the test class, which outlives the servers the tests
        // create.
        _http.route(QStringLiteral("/token"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& r) {
            const QUrlQuery form(QString::fromUtf8(r.body()));
            // Kept before the checks below, so a refused exchange is recorded too, and the next
            // exchange replaces it.
            last_form = form;
            // Either wrong value gives the 400 that a provider sends for a bad grant. The "bad
            // code" row gets here with the right secret and code=stolen, and so fails on the
            // second half of the condition.
            if (form.queryItemValue(QStringLiteral("client_secret")) != u"s3cret"
                || form.queryItemValue(QStringLiteral("code")) != u"good-code")
                return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}},
                                           QHttpServerResponse::StatusCode::BadRequest);
            return QHttpServerResponse(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("tok-1")},
                                                   {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
        });
        _http.route(QStringLiteral("/user"), QHttpServerRequest::Method::Get, [](const QHttpServerRequest& r) {
            // The look-up succeeds only with the token handed out by /token, which shows that the
            // server carried the exchange's result over into its next request.
            if (r.value(QByteArrayLiteral("Authorization")) != "Bearer tok-1")
                return QHttpServerResponse(QHttpServerResponse::StatusCode::Unauthorized);
            // The id is a string because 80351110224678912 is above 2^53, where a JSON number read
            // as a double loses its last digits. "nelly" and "Nelly" differ in case so that a test
            // can tell which of the two names was taken.
            return QHttpServerResponse(
                QJsonObject{{QStringLiteral("id"), QStringLiteral("80351110224678912")},
                            {QStringLiteral("username"), QStringLiteral("nelly")},
                            {QStringLiteral("global_name"), QStringLiteral("Nelly")},
                            {QStringLiteral("avatar"), QStringLiteral("8342729096ea3675442027381ff50dfe")}});
        });
        // Port 0 lets the system choose a free port, so parallel runs do not collide. listen()
        // returns the chosen one, and url() builds on it.
        port = _http.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
    }

    quint16 port = 0;
    // Form of the latest token request, from which a test reads what the server sent behind the
    // browser's back.
    QUrlQuery last_form;

private:
    QHttpServer _http;
};

} // namespace

// One provider serves the whole class while each test starts its own server, so sign-in states
// never carry over from test to test, but last_form does.
class TestServerOAuth : public QObject {
    Q_OBJECT

private:
    FakeProvider _provider;

    // Builds a server that knows the fake as its provider. The arguments are captured by value, so
    // the callback does not depend on the caller's temporaries, such as the default empty
    // public_url.
    std::unique_ptr<ServerFixture> _server(bool dev_login = false, const QString& public_url = {})
    {
        return std::make_unique<ServerFixture>([this, dev_login, public_url](server::Config& c) {
            c.dev_login = dev_login;
            c.public_url = public_url;
            c.oauth.client_id = QStringLiteral("1234");
            // Has to equal the secret the fake's /token route compares with, or each exchange ends
            // in invalid_grant.
            c.oauth.client_secret = QStringLiteral("s3cret");
            // The fake has no /authorize route. The tests read the redirect's Location header
            // instead of following it, so this address is only compared.
            c.oauth.authorize_url = _provider.url("/authorize");
            c.oauth.token_url = _provider.url("/token");
            c.oauth.user_url = _provider.url("/user");
        });
    }

    // Opens the page and follows it to the provider; returns the provider's
    // state and the cookie the browser got.
    static QPair<QString, QByteArray> _to_provider(ServerFixture& f, const QString& state)
    {
        const Reply page = f.get(QStringLiteral("/login?app=launcher&state=") + state);
        // The page's link must carry the launcher's state on to the next step. Without it the pair
        // comes back empty, and the caller sees that as an empty nonce.
        if (!page.body.contains("/login/discord?state=" + state.toLatin1()))
            return {};
        const Reply redirect = f.get(QStringLiteral("/login/discord?state=") + state);
        const QUrl location(QString::fromLatin1(redirect.headers.value("location")));
        // Cuts the attributes off, because a Cookie request header holds just name=value: "n=v;
        // HttpOnly" becomes "n=v".
        const QByteArray cookie = redirect.headers.value("set-cookie").split(';').first();
        return {QUrlQuery(location).queryItemValue(QStringLiteral("state")), cookie};
    }

    // Polls until the status leaves "pending" or five seconds pass. After a timeout the last
    // answer is returned as it is, so the caller's comparison fails on "pending" and shows why.
    static QJsonObject _status_when_done(ServerFixture& f, const QString& state)
    {
        QJsonObject status;
        test_support::wait_for_io(
            [&] {
                if (!status.isEmpty() && status.value(QStringLiteral("status")).toString() != u"pending")
                    return true; // asked again after the answer: a second poll would use the state up
                status = f.get(QStringLiteral("/login/status?state=") + state).object();
                return status.value(QStringLiteral("status")).toString() != u"pending";
            },
            5000);
        return status;
    }

private Q_SLOTS:
    // Behind HTTPS the browser must never send the sign-in cookie in the clear.
    void the_cookie_is_secure_behind_https_data()
    {
        QTest::addColumn<QString>("public_url");
        QTest::addColumn<bool>("secure");
        QTest::newRow("loopback http") << QString() << false;
        // The .invalid domain is reserved and never resolves, which is no matter here: the address
        // is configuration that the cookie follows, not one the test connects to.
        QTest::newRow("https") << QStringLiteral("https://play.example.invalid") << true;
    }
    void the_cookie_is_secure_behind_https()
    {
        QFETCH(QString, public_url);
        QFETCH(bool, secure);
        auto f = _server(false, public_url);
        // Asked on loopback whatever address players are told.
        const QString local = QStringLiteral("http://127.0.0.1:%1").arg(f->server().port());
        const QString state = ServerFixture::new_state();
        QCOMPARE(f->get(local + QStringLiteral("/login?app=launcher&state=") + state).code, 200);
        const Reply redirect = f->get(local + QStringLiteral("/login/discord?state=") + state);
        QCOMPARE(redirect.code, 302);
        // The search includes the "; " so that it finds the attribute and not a cookie value that
        // happens to contain the word. The result must match the row both ways, since a browser
        // would not send a Secure cookie back over plain http.
        QCOMPARE(redirect.headers.value("set-cookie").contains("; Secure"), secure);
    }

    void the_provider_flow_signs_the_player_in()
    {
        auto f = _server();
        const QString state = ServerFixture::new_state();
        const Reply page = f->get(QStringLiteral("/login?app=launcher&state=") + state);
        QVERIFY(!page.body.contains("Sign in as")); // not in development mode
        const Reply redirect = f->get(QStringLiteral("/login/discord?state=") + state);
        QCOMPARE(redirect.code, 302);
        const QUrl location(QString::fromLatin1(redirect.headers.value("location")));
        // Dropping the query leaves scheme, host, port and path, which must be exactly the
        // configured address; the parameters are checked one by one below.
        QCOMPARE(location.toString(QUrl::RemoveQuery), _provider.url("/authorize"));
        const QUrlQuery query(location);
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("1234"));
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
        QVERIFY(!location.toString().contains(QStringLiteral("s3cret")));
        const QString nonce = query.queryItemValue(QStringLiteral("state"));
        QVERIFY(nonce != state); // the launcher's state never travels to the provider
        QVERIFY(redirect.headers.value("set-cookie").contains("HttpOnly"));

        const QByteArray cookie = redirect.headers.value("set-cookie").split(';').first();
        // Plays the browser's return from the provider. It needs both halves from the same
        // redirect: the nonce in the query and the cookie in the header.
        const Reply callback = f->get(QStringLiteral("/login/callback?code=good-code&state=") + nonce,
                                      {{"Cookie", cookie}});
        QCOMPARE(callback.code, 200);
        const QJsonObject status = _status_when_done(*f, state);
        QVERIFY2(status.value(QStringLiteral("status")).toString() == u"ok",
                 QJsonDocument(status).toJson().constData());
        QCOMPARE(status.value(QStringLiteral("name")).toString(), QStringLiteral("Nelly"));
        // The form carries the address percent-encoded, so it is fully decoded before the
        // comparison. It must name this server's own callback, port included.
        QCOMPARE(_provider.last_form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
                 f->url(QStringLiteral("/login/callback")));

        // The session from the status answer must work for the launcher, and the id and avatar it
        // leads to are the ones /user gave out.
        const QJsonObject me = f->post_json(QStringLiteral("/launcher/me"),
                                            {{QStringLiteral("session"), status.value(QStringLiteral("session"))}})
                                   .object();
        QCOMPARE(me.value(QStringLiteral("id")).toString(), QStringLiteral("80351110224678912"));
        QCOMPARE(me.value(QStringLiteral("avatar")).toString(), QStringLiteral("8342729096ea3675442027381ff50dfe"));
        // The dev form is refused when only the provider is set up.
        QCOMPARE(f->post(QStringLiteral("/login"), "state=" + ServerFixture::new_state().toLatin1() + "&name=x",
                         QByteArrayLiteral("application/x-www-form-urlencoded"))
                     .code,
                 403);
    }

    void callbacks_that_do_not_belong_are_refused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("right_cookie");
        QTest::addColumn<int>("page_code");
        QTest::addColumn<QString>("status");
        // Code and nonce are right here and just the cookie is wrong. The state stays pending, so
        // a stray callback cannot end the real player's sign-in.
        QTest::newRow("another browser") << QStringLiteral("good-code") << false << 400 << QStringLiteral("pending");
        // The browser page still answers 200 when the exchange fails; the launcher learns of the
        // failure through its status poll.
        QTest::newRow("bad code") << QStringLiteral("stolen") << true << 200 << QStringLiteral("error");
        // An empty code makes the test send error=access_denied in its place, as a provider does
        // when the player declines.
        QTest::newRow("player said no") << QString() << true << 200 << QStringLiteral("error");
    }
    void callbacks_that_do_not_belong_are_refused()
    {
        QFETCH(QString, code);
        QFETCH(bool, right_cookie);
        QFETCH(int, page_code);
        QFETCH(QString, status);
        auto f = _server();
        const QString state = ServerFixture::new_state();
        const auto [nonce, cookie] = _to_provider(*f, state);
        QVERIFY(!nonce.isEmpty());
        const QString query = code.isEmpty() ? QStringLiteral("error=access_denied") : QStringLiteral("code=") + code;
        const Reply callback = f->get(
            QStringLiteral("/login/callback?%1&state=%2").arg(query, nonce),
            {{"Cookie", right_cookie ? cookie : QByteArrayLiteral("velmora_sign_in=forged")}});
        QCOMPARE(callback.code, page_code);
        // Asked once and directly, because _status_when_done would wait out its full five seconds
        // for a status that is meant to stay pending. The checks for a failed sign-in do not apply
        // to this row.
        if (status == u"pending") {
            QCOMPARE(f->get(QStringLiteral("/login/status?state=") + state)
                         .object()
                         .value(QStringLiteral("status"))
                         .toString(),
                     status);
            return;
        }
        const QJsonObject result = _status_when_done(*f, state);
        QCOMPARE(result.value(QStringLiteral("status")).toString(), status);
        // A failure has to bring text for the player and must not bring a session along with it.
        QVERIFY(!result.value(QStringLiteral("message")).toString().isEmpty());
        QVERIFY(!result.contains(QStringLiteral("session")));
    }

    void both_modes_share_one_page()
    {
        // dev_login is on while the provider is configured too, so the page has to offer both ways
        // in.
        auto f = _server(true);
        const Reply page = f->get(QStringLiteral("/login?app=launcher&state=") + ServerFixture::new_state());
        QVERIFY(page.body.contains("Sign in as"));
        QVERIFY(page.body.contains("Sign in with Discord"));
    }
};

QTEST_GUILESS_MAIN(TestServerOAuth)
#include "test_server_oauth.moc"

/*
 * Runs a real server inside the test process and provides the clients that talk to it: HTTP
 * requests through Qt, a WebSocket client that records messages, and plain TCP sockets for traffic
 * a well-behaved client would not send. The fixture fills a temporary catalogue, builds a
 * configuration the test may adjust, and starts the server before the constructor returns. Server
 * and clients share the process's event handling, so waits go through test_support::wait_for_io
 * with a condition and a time limit. The PostgreSQL helpers open named connections of their own
 * and remove them again after use.
 */
#include "server_fixture.h"

#include "runtime/crypto.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace server_test {

// The order matters: the clock is set and the catalogue written before the server exists, then the
// database is emptied, and the server starts last with the configuration as the test left it.
ServerFixture::ServerFixture(const std::function<void(server::Config&)>& adjust, Database database, qint64 start_ms)
{
    _clock.set_unix_time_ms(start_ms);
    // 300 * 1024 is 307200 random bytes. They are kept in _game so that a test can compare a size
    // or a download with what was put in the catalogue.
    _game = runtime::crypto::random_bytes(300 * 1024);
    write_file(QStringLiteral("velmora-1.2.0-7.AppImage"), _game);
    // An empty zip archive is just its end record: the 4 signature bytes and 18 zero bytes, 22 in
    // all.
    write_file(QStringLiteral("velmora-early.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    write_file(QStringLiteral("launcher-1.0.2.pck"), QByteArrayLiteral("launcher pack"));
    // Two entries are malformed on purpose: the number 7 among the slides and the number 12 as a
    // news image. The test of the info document expects the server to drop both and keep the rest.
    write_catalog(QJsonObject{
        {QStringLiteral("invite"), QStringLiteral("https://discord.gg/velmora")},
        {QStringLiteral("channels"),
         QJsonObject{
             {QStringLiteral("stable"),
              QJsonObject{
                  {QStringLiteral("version"), QStringLiteral("1.2.0-7")},
                  {QStringLiteral("builds"),
                   QJsonObject{{QStringLiteral("linux"),
                                QJsonObject{{QStringLiteral("kind"), QStringLiteral("appimage")},
                                            {QStringLiteral("file"), QStringLiteral("velmora-1.2.0-7.AppImage")}}}}}}},
             {QStringLiteral("early"),
              QJsonObject{
                  {QStringLiteral("version"), QStringLiteral("1.3.0-2")},
                  {QStringLiteral("builds"),
                   QJsonObject{{QStringLiteral("linux"),
                                QJsonObject{{QStringLiteral("kind"), QStringLiteral("zip")},
                                            {QStringLiteral("file"), QStringLiteral("velmora-early.zip")},
                                            {QStringLiteral("exec"), QStringLiteral("bin/velmora")},
                                            {QStringLiteral("main_scene"), QStringLiteral("world/start")}}}}}}}}},
        {QStringLiteral("launcher"),
         QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.2")},
                     {QStringLiteral("builds"),
                      QJsonObject{{QStringLiteral("linux"),
                                   QJsonObject{{QStringLiteral("file"), QStringLiteral("launcher-1.0.2.pck")}}}}}}},
        {QStringLiteral("regions"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("eu")},
                                                           {QStringLiteral("name"), QStringLiteral("Europe")}}}},
        {QStringLiteral("slides"),
         QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Season 3")},
                                {QStringLiteral("caption"), QStringLiteral("Now live")},
                                {QStringLiteral("image"), QStringLiteral("builtin:classic_arena")}},
                    7}},
        {QStringLiteral("news"), QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Patch notes")},
                                                        {QStringLiteral("body"), QStringLiteral("Balance changes")},
                                                        {QStringLiteral("at"), 1766000000000.0},
                                                        {QStringLiteral("image"), 12}}}},
    });

    server::Config config;
    config.host = QHostAddress(QHostAddress::LocalHost);
    // Port 0 lets the system choose a free port, so test programs running side by side do not
    // collide. Clients must therefore ask the server for its address instead of assuming one.
    config.port = 0;
    config.data_dir = _data.path();
    config.catalog_dir = _catalog.path();
    config.dev_login = true;
    config.ticket_ms = 600 * 1000;
    config.session_idle_ms = 24LL * 3600 * 1000;
    // Tests sign many players in from one address; the limit has tests of its own.
    config.sign_in_per_address = 100000;
    config.sign_in_total = 100000;
    // An empty address leaves database_url as it is and the tests run on SQLite. With PostgreSQL,
    // Shared skips the emptying, so a second server sees the rows the first one wrote.
    if (const QString pg = test_database(); !pg.isEmpty()) {
        if (database == Database::Fresh)
            _empty_postgresql(pg);
        config.database_url = pg;
    }
    // Runs after all defaults are set, so a test can override any of them. It also runs before the
    // start, which lets it prepare the data folder itself.
    if (adjust)
        adjust(config);
    QProcessEnvironment env; // nothing from the machine's environment
    _server = std::make_unique<server::Server>(config, _clock, env);
    const QString error = _server->start();
    // Without a server no check in the test means anything, so the whole program stops here with
    // the reason.
    if (!error.isEmpty())
        qFatal("server did not start: %s", qPrintable(error));
}

namespace {

// Registers a connection under the given name without opening it. The caller has to open it, and
// to remove the name once its handles are gone.
QSqlDatabase _postgresql(const QUrl& url, const QString& connection)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    // A "host" item in the query names the folder of a Unix socket and wins over the URL's host
    // part, which cannot hold a path.
    const QString socket_folder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    db.setHostName(socket_folder.isEmpty() ? url.host() : socket_folder);
    // QUrl gives -1 when the address names no port; the driver's default then applies.
    if (url.port() > 0)
        db.setPort(url.port());
    // The path of the URL is "/name"; mid(1) drops the slash and leaves the database name.
    db.setDatabaseName(url.path().mid(1));
    db.setUserName(url.userName());
    db.setPassword(url.password());
    return db;
}

// Runs one statement on the server's maintenance database.
void _administer(const QUrl& admin, const QString& statement)
{
    {
        QSqlDatabase db = _postgresql(admin, QStringLiteral("fixture-admin"));
        if (!db.open() || !QSqlQuery(db).exec(statement))
            qFatal("PostgreSQL refused \"%s\": %s", qPrintable(statement), qPrintable(db.lastError().text()));
        db.close();
    }
    // Qt wants no QSqlDatabase or query left on a connection when it is removed. The inner block
    // above ends their lives first; without it Qt would warn that the connection is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("fixture-admin"));
}

// Finds the address of the PostgreSQL server for tests. When both variables are set the file wins,
// and an unset pair gives an empty URL, which callers take to mean SQLite.
QUrl _admin_url()
{
    QString address = qEnvironmentVariable("VELMORA_TEST_POSTGRESQL");
    if (const QString file = qEnvironmentVariable("VELMORA_TEST_POSTGRESQL_FILE"); !file.isEmpty()) {
        QFile in(file);
        // A file that was named but cannot be read stops the program; falling back to SQLite would
        // hide that the PostgreSQL tests did not run.
        if (!in.open(QIODevice::ReadOnly))
            qFatal("the PostgreSQL test cluster is not running (no %s)", qPrintable(file));
        // The file may end in a line break, which would otherwise become part of the URL.
        address = QString::fromUtf8(in.readAll()).trimmed();
    }
    return address.isEmpty() ? QUrl() : QUrl(address);
}

} // namespace

QString ServerFixture::test_database()
{
    // A static initialised by a function called on the spot: the database is created at the first
    // call, and later calls in the same process return the same address.
    static const QString address = [] {
        const QUrl admin = _admin_url();
        if (admin.isEmpty())
            return QString();
        // Test programs run in parallel: each has a database of its own.
        const QString name = QStringLiteral("velmora_test_%1").arg(QCoreApplication::applicationPid());
        // An earlier program with the same process id may have ended without its clean-up, so a
        // leftover database of that name is dropped before the new one is created.
        _administer(admin, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
        _administer(admin, QStringLiteral("CREATE DATABASE %1").arg(name));
        // Runs when the application object is destroyed. A post routine is a plain function
        // pointer and can capture nothing, so the address and the name are worked out again. FORCE
        // ends sessions still connected, which would otherwise block the drop.
        qAddPostRoutine([] {
            const QUrl url = _admin_url();
            _administer(url, QStringLiteral("DROP DATABASE IF EXISTS velmora_test_%1 WITH (FORCE)")
                                 .arg(QCoreApplication::applicationPid()));
        });
        // Same server, user and password as the administrator's address; only the path, which
        // names the database, differs.
        QUrl own = admin;
        own.setPath(u'/' + name);
        return own.toString();
    }();
    return address;
}

void ServerFixture::_empty_postgresql(const QString& address)
{
    {
        QSqlDatabase db = _postgresql(QUrl(address), QStringLiteral("fixture-empty"));
        // Dropping the schema with CASCADE takes its tables, triggers and functions along,
        // including a disk_full function some test left behind. An empty schema is then put back
        // for the server to fill.
        if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("DROP SCHEMA public CASCADE"))
            || !QSqlQuery(db).exec(QStringLiteral("CREATE SCHEMA public")))
            qFatal("could not empty the test database: %s", qPrintable(db.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture-empty"));
}

bool ServerFixture::run_sql(const QString& statement)
{
    bool ok = false;
    {
        // The server's own idea of where its data lives decides the driver: an address starting
        // with "postgres" is a URL, anything else is handed to SQLite as the database name.
        const QString location = _server->config().database_location();
        QSqlDatabase db = location.startsWith(QLatin1String("postgres"))
                              ? _postgresql(QUrl(location), QStringLiteral("fixture-sql"))
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture-sql"));
        if (!location.startsWith(QLatin1String("postgres")))
            db.setDatabaseName(location);
        // The statement runs only if the connection opened. Either failure gives false, so callers
        // have to check the result.
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture-sql"));
    return ok;
}

void ServerFixture::write_catalog(const QJsonObject& catalog)
{
    QFile out(_catalog.filePath(QStringLiteral("catalog.json")));
    // Truncating matters when a shorter catalogue replaces a longer one, as the old tail would
    // make the JSON invalid. The content is flushed when the file object goes out of scope.
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(QJsonDocument(catalog).toJson());
}

void ServerFixture::write_file(const QString& name, const QByteArray& content)
{
    // mkpath also succeeds when the folder is already there, so each call can make it.
    QDir(_catalog.path()).mkpath(QStringLiteral("files"));
    QFile out(_catalog.filePath(QStringLiteral("files/") + name));
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(content);
}

namespace {

// Like a script, not a browser: no redirects followed, no cookies kept.
void _plain(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

} // namespace

// Turns a finished Qt reply into plain values and schedules the Qt object for deletion, so tests
// never hold it. If nothing came within 10 s, the missing status attribute becomes code 0.
Reply ServerFixture::_wait(QNetworkReply* reply)
{
    test_support::wait_for_io([reply] { return reply->isFinished(); }, 10000);
    Reply out;
    out.code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    // A body that is not JSON gives a null value. One that is JSON but no object, such as [],
    // gives an empty object, so object() can be called in either case.
    out.json = QJsonDocument::fromJson(out.body).isNull() ? QJsonValue()
                                                          : QJsonValue(QJsonDocument::fromJson(out.body).object());
    for (const auto& [name, value] : reply->rawHeaderPairs())
        out.headers.insert(name.toLower(), value);
    reply->deleteLater();
    return out;
}

Reply ServerFixture::get(const QString& path_or_url, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // A leading slash marks a path on this server. Anything else is used as a full URL, which the
    // metrics address on its other port needs.
    QNetworkRequest request{QUrl(path_or_url.startsWith(u'/') ? url(path_or_url) : path_or_url)};
    _plain(request);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return _wait(_network.get(request));
}

Reply ServerFixture::post(const QString& path, const QByteArray& body, const QByteArray& content_type,
                          const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request{QUrl(url(path))};
    _plain(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, content_type);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return _wait(_network.post(request, body));
}

Reply ServerFixture::post_json(const QString& path, const QJsonObject& body)
{
    return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString ServerFixture::new_state()
{
    // 16 random bytes written as hex make 32 lower-case characters, the form of state the sign-in
    // accepts.
    return QString::fromLatin1(runtime::crypto::random_bytes(16).toHex());
}

// Plays browser and launcher in turn: open the page, submit the name, then poll for the result.
// The poll hands the session out, so the state is spent afterwards. The result is empty if a step
// was refused.
QString ServerFixture::sign_in(const QString& name)
{
    const QString state = new_state();
    get(QStringLiteral("/login?app=launcher&state=") + state);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("state"), state);
    form.addQueryItem(QStringLiteral("name"), name);
    post(QStringLiteral("/login"), form.toString(QUrl::FullyEncoded).toUtf8(),
         QByteArrayLiteral("application/x-www-form-urlencoded"));
    return get(QStringLiteral("/login/status?state=") + state).object().value(QStringLiteral("session")).toString();
}

QString ServerFixture::player_id(const QString& session)
{
    // A refused session has no "id" in its answer, so the result is then an empty text.
    return post_json(QStringLiteral("/launcher/me"), {{QStringLiteral("session"), session}})
        .object()
        .value(QStringLiteral("id"))
        .toString();
}

SocialClient::SocialClient(const QString& url) : _url(url)
{
    // 1 << 20 allows messages of up to 1 MiB.
    _socket.setMaxAllowedIncomingMessageSize(1 << 20);
    // The handlers only record; next_where and caught_up look at the records later. With the
    // socket as context object, the connections end with it.
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket,
                     [this](const QString& text) { _texts.append(text); });
    QObject::connect(&_socket, &QWebSocket::pong, &_socket, [this] { ++_pongs; });
}

bool SocialClient::open()
{
    _socket.open(QUrl(_url));
    return test_support::wait_for_io([this] { return _socket.state() == QAbstractSocket::ConnectedState; });
}

bool SocialClient::hello(const QString& session, bool game)
{
    if (!open())
        return false;
    QJsonObject message{{QStringLiteral("op"), QStringLiteral("hello")}, {QStringLiteral("session"), session}};
    if (game)
        message.insert(QStringLiteral("client"), QStringLiteral("game"));
    send(message);
    // next gives an empty object when no welcome came in time, which makes hello return false.
    return !next(QStringLiteral("welcome")).isEmpty();
}

void SocialClient::send(const QJsonObject& message)
{
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void SocialClient::send_text(const QString& text)
{
    _socket.sendTextMessage(text);
}

QJsonObject SocialClient::next(const QString& op, int timeout_ms)
{
    return next_where(
        op, [](const QJsonObject&) { return true; }, timeout_ms);
}

// Walks the recorded messages from _taken onwards and moves that mark past each one it looks at,
// matching or not. With "friends" then "welcome" recorded, waiting for "welcome" leaves the mark
// at 2, and the earlier "friends" can no longer be found. Gives an empty object on timeout.
QJsonObject SocialClient::next_where(const QString& op, const std::function<bool(const QJsonObject&)>& match,
                                     int timeout_ms)
{
    QJsonObject found;
    bool done = false; // the wait may ask again after it was answered
    test_support::wait_for_io(
        [&] {
            while (!done && _taken < _texts.size()) {
                // Text that is no JSON object becomes an empty object, whose op does not match,
                // and is passed over.
                const QJsonObject message = QJsonDocument::fromJson(_texts.at(_taken++).toUtf8()).object();
                if (message.value(QStringLiteral("op")).toString() == op && match(message)) {
                    found = message;
                    done = true;
                }
            }
            return done;
        },
        timeout_ms);
    return found;
}

bool SocialClient::wait_closed(int timeout_ms)
{
    return test_support::wait_for_io([this] { return _socket.state() == QAbstractSocket::UnconnectedState; },
                                     timeout_ms);
}

bool SocialClient::caught_up(int timeout_ms)
{
    // Frames are handled in the order they come, a ping's answer too.
    const int before = _pongs;
    // The count of pongs was read before the ping goes out, so an answer to this ping cannot be
    // missed.
    _socket.ping();
    return test_support::wait_for_io([&] { return _pongs > before; }, timeout_ms);
}

// Works on a growing buffer: as long as the response is incomplete it returns false and leaves
// both data and out untouched, so it can be called again after more bytes arrive.
bool take_response(QByteArray& data, bool head, RawResponse& out)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = data.left(end).split('\n');
    RawResponse response;
    response.status_line = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            response.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A response without Content-Length counts as having no body. For HEAD the header may name a
    // length although no body follows, so it must be ignored there.
    const qint64 length = head ? 0 : response.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With the headers ending at 100 and a length of 20, 124
    // bytes must have arrived.
    if (data.size() < end + 4 + length)
        return false;
    response.body = data.mid(end + 4, length);
    data.remove(0, end + 4 + length);
    out = response;
    return true;
}

RawExchange raw_exchange(quint16 port, const QByteArray& requests, int count, const QList<int>& heads, int timeout_ms)
{
    RawExchange exchange;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The kernel completes the connection from the listen queue, so this blocking wait succeeds
    // although the server in the same process has not accepted yet.
    if (!socket.waitForConnected(3000))
        return exchange;
    socket.write(requests);
    QByteArray data;
    const auto parse = [&] {
        RawResponse response;
        // The number of responses so far is the position of the next one, which tells whether it
        // answers a HEAD.
        while (exchange.responses.size() < count
               && take_response(data, heads.contains(int(exchange.responses.size())), response))
            exchange.responses.append(response);
    };
    test_support::wait_for_io(
        [&] {
            data += socket.readAll();
            parse();
            return exchange.responses.size() >= count || socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeout_ms);
    // The connection closes right after the last answer, or not at all.
    test_support::wait_for_io(
        [&] {
            data += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        250);
    // Bytes may have arrived together with the end of the connection, so the buffer is emptied
    // once more before judging what is left over.
    data += socket.readAll();
    parse();
    exchange.rest = data;
    exchange.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return exchange;
}

// The caller owns the descriptor and has to close it.
int never_reading_client(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // The system raises this to its own minimum. It is set before connecting, so the small window
    // holds from the first byte on.
    const int smallest = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection from the listen queue.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int open_descriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

QJsonObject friend_in(const QJsonObject& friends_message, const QString& id)
{
    for (const QJsonValue& item : friends_message.value(QStringLiteral("friends")).toArray()) {
        if (item.toObject().value(QStringLiteral("id")).toString() == id)
            return item.toObject();
    }
    // An empty object, so a caller can test isEmpty() for a player who is not in the list.
    return {};
}

} // namespace server_test

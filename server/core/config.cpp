/*
 * Builds the server's Config from the command line, the environment and secret files in the data
 * folder, and derives the base address and database location from it. parse declares the options
 * and then fills the fields in an order that matters: the data folder comes before the secrets
 * looked up in it, and the listening address, public address and sign-in provider before the
 * decision on the development sign-in. The helpers return "" for success or a sentence for the
 * operator, which parse passes on at once.
 */
#include "core/config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifndef VELMORA_DEMO_CATALOG
#define VELMORA_DEMO_CATALOG ""
#endif
#ifndef VELMORA_DEMO_PCK_CATALOG
#define VELMORA_DEMO_PCK_CATALOG ""
#endif

namespace server {

// A configured public address wins and loses one trailing slash, so that paths starting with "/"
// can be appended. Otherwise the address is made from the listening host and bound_port, which the
// caller passes because a configured port of 0 leaves the choice to the system.
QString Config::base_url(quint16 bound_port) const
{
    if (!public_url.isEmpty())
        return public_url.endsWith(u'/') ? public_url.chopped(1) : public_url;
    QString host_text = host.toString();
    // An IPv6 host needs brackets in a URL, or its colons would run into the port: ::1 with port
    // 8787 becomes [::1]:8787.
    if (host.protocol() == QAbstractSocket::IPv6Protocol)
        host_text = u'[' + host_text + u']';
    return QStringLiteral("http://%1:%2").arg(host_text).arg(bound_port);
}

// Without a PostgreSQL address the location is a file path in the data folder, so data_dir must be
// set by then.
QString Config::database_location() const
{
    return database_url.isEmpty() ? QDir(data_dir).filePath(QStringLiteral("velmora.sqlite")) : database_url;
}

namespace config {

namespace {

// Writes both results at the very end, so a refused text leaves host_out and port_out as they
// were.
QString _parse_address(const QString& text, const char* option, QHostAddress& host_out, quint16& port_out)
{
    const QString name = QLatin1String(option);
    // The last colon splits host from port because an IPv6 host has colons of its own:
    // "[::1]:8787" gives "[::1]" and "8787". A colon at position 0 means the host is empty and is
    // refused, like no colon at all.
    const int colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return QStringLiteral("%1 needs <host>:<port>, for example 127.0.0.1:8787.").arg(name);
    QString host = text.left(colon);
    // QHostAddress reads IPv6 addresses without the brackets.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty or non-numeric port clears ok. The range is checked while the value is still a
    // uint, as the cast to quint16 would turn 65536 into 0.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return QStringLiteral("The port of %1 must be a number from 0 to 65535.").arg(name);
    QHostAddress address;
    // No names are looked up; "localhost" is the one exception and means the IPv4 loopback
    // address, not ::1.
    if (host == u"localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return QStringLiteral("The host of %1 must be an IP address.").arg(name);
    host_out = address;
    port_out = quint16(port);
    return {};
}

// Takes whole seconds from 1 up and stores milliseconds: "3600" gives 3600000. Zero, negative
// numbers and fractions are refused, and out_ms then keeps its value.
QString _parse_seconds(const QString& text, const char* option, qint64& out_ms)
{
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (!ok || seconds <= 0)
        return QStringLiteral("%1 must be a positive number of seconds.").arg(QLatin1String(option));
    out_ms = seconds * 1000;
    return {};
}

// Needs data_dir to be final, as the client secret may lie in a file there.
void _read_oauth(const QProcessEnvironment& env, OAuthConfig& oauth, const QString& data_dir)
{
    oauth.client_id = env.value(QStringLiteral("VELMORA_DISCORD_CLIENT_ID")).trimmed();
    oauth.client_secret = read_secret(env, QStringLiteral("VELMORA_DISCORD_CLIENT_SECRET"),
                                      QDir(data_dir).filePath(QStringLiteral("discord_client_secret")));
    // Replaces a field when the variable holds more than blanks, so an unset or blank variable
    // leaves the address already in oauth.
    const auto take = [&](const char* name, QString& field) {
        const QString value = env.value(QLatin1String(name)).trimmed();
        if (!value.isEmpty())
            field = value;
    };
    take("VELMORA_DISCORD_AUTHORIZE_URL", oauth.authorize_url);
    take("VELMORA_DISCORD_TOKEN_URL", oauth.token_url);
    take("VELMORA_DISCORD_USER_URL", oauth.user_url);
}

// A password travels in the environment or a file of the data folder, never
// on the command line, where every user of the machine can read it.
QString _read_database(const QString& from_command_line, const QProcessEnvironment& env, Config& out)
{
    if (!from_command_line.isEmpty() && !QUrl(from_command_line).password().isEmpty())
        return QStringLiteral("Leave the password out of --database: put it in VELMORA_DATABASE_PASSWORD "
                              "or the file database_password in the data folder.");
    // The command line wins over VELMORA_DATABASE_URL. The password check above looks at the
    // command line alone, so an address from the environment may carry one.
    out.database_url = from_command_line.isEmpty() ? env.value(QStringLiteral("VELMORA_DATABASE_URL")).trimmed()
                                                   : from_command_line;
    // No address means SQLite, and no database password is looked for.
    if (out.database_url.isEmpty())
        return {};
    const QUrl url(out.database_url);
    // The path includes its leading slash: "/" has size 1 and names no database, while "/a" has
    // size 2 and is the shortest accepted.
    if (!url.isValid() || (url.scheme() != u"postgresql" && url.scheme() != u"postgres") || url.host().isEmpty()
        || url.path().size() < 2)
        return QStringLiteral("The database must be a PostgreSQL address, postgresql://user@host:port/name.");
    // A password inside the address comes first, then the variable, then the file in the data
    // folder.
    out.database_password = url.password();
    if (out.database_password.isEmpty())
        out.database_password = read_secret(env, QStringLiteral("VELMORA_DATABASE_PASSWORD"),
                                            QDir(out.data_dir).filePath(QStringLiteral("database_password")));
    return {};
}

} // namespace

bool is_loopback(const QHostAddress& address)
{
    return address.isLoopback();
}

// The variable beats the file. Both are trimmed, so the line break an editor leaves at the end of
// a file does not become part of the secret. A file that is missing or cannot be read gives an
// empty result, not an error.
QString read_secret(const QProcessEnvironment& env, const QString& variable, const QString& file)
{
    const QString value = env.value(variable).trimmed();
    if (!value.isEmpty())
        return value;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).trimmed();
}

namespace {

// The demo catalogue: an installed server's copy beside its executable
// (<prefix>/lib/velmora-server/demo/catalog), else the one the build wrote.
QString _demo_catalog(bool pck)
{
    // The installed copy stands in for the plain demo, not for the pck one. Its folder is found
    // from the executable, which Qt can tell once an application object exists.
    if (!pck && QCoreApplication::instance()) {
        const QString installed = QCoreApplication::applicationDirPath()
                                  + QStringLiteral("/../lib/velmora-server/demo/catalog");
        // Looks for catalog.json itself, so an empty or half-removed folder falls through to the
        // catalogue of the build.
        if (QFileInfo::exists(installed + QStringLiteral("/catalog.json")))
            return QDir::cleanPath(installed);
    }
    return QString::fromUtf8(pck ? VELMORA_DEMO_PCK_CATALOG : VELMORA_DEMO_CATALOG);
}

} // namespace

// Expects the program name as the first of args, as QCommandLineParser does. On an error `out` may
// be partly filled and should not be used. When help is set the result is also "", with `out`
// untouched, so the caller must look at help before using it.
QString parse(const QStringList& args, const QProcessEnvironment& env, Config& out, bool& help, QString& help_text)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Quintar Velmora game server."));
    // Declared by hand because parse() of QCommandLineParser only reports what it found, whereas
    // process() would print and end the program itself.
    const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Show this help."));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1:8787)."),
                                    QStringLiteral("host:port"));
    const QCommandLineOption metrics_listen(
        QStringLiteral("metrics-listen"),
        QStringLiteral("Operator's address for /metrics and /ready, apart from the players' (default: none)."),
        QStringLiteral("host:port"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Data folder: database, signing key (created when missing)."),
                                  QStringLiteral("folder"));
    const QCommandLineOption catalog(
        QStringLiteral("catalog"),
        QStringLiteral("Catalogue folder with catalog.json and files/ (default: the demo's)."),
        QStringLiteral("folder"));
    const QCommandLineOption manifest_key(
        QStringLiteral("manifest-key"),
        QStringLiteral("Ed25519 private key (PEM) that signs the manifests of zip and pck builds (default: none; the "
                       "demo uses the build's development key)."),
        QStringLiteral("file"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("PostgreSQL connection, postgresql://user@host:port/name (default: SQLite in the data folder)."),
        QStringLiteral("url"));
    const QCommandLineOption public_url(
        QStringLiteral("public-url"),
        QStringLiteral("Address players reach this server at (default: http://<listen address>)."),
        QStringLiteral("url"));
    const QCommandLineOption dev_login(
        QStringLiteral("dev-login"),
        QStringLiteral("Offer the development sign-in (\"Sign in as\") even when not on loopback."));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Serve the demo catalogue with demo friends."));
    const QCommandLineOption demo_update(
        QStringLiteral("demo-update"),
        QStringLiteral(
            "Like --demo, and offer a newer launcher built from this build, so the launcher updates itself."));
    const QCommandLineOption demo_pck(
        QStringLiteral("demo-pck"),
        QStringLiteral("Like --demo, and offer Early Access as a build that runs inside the launcher (the demo's pck "
                       "catalogue unless --catalog is given)."));
    const QCommandLineOption idle(QStringLiteral("session-idle"),
                                  QStringLiteral("Seconds a session may stay unused (default 30 days)."),
                                  QStringLiteral("seconds"));
    const QCommandLineOption ticket(QStringLiteral("ticket-lifetime"),
                                    QStringLiteral("Seconds a download link stays valid (default 3600)."),
                                    QStringLiteral("seconds"));
    const QCommandLineOption max_connections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections held at once (default: as many as the descriptor limit allows)."),
        QStringLiteral("count"));
    const QCommandLineOption sign_in_limit(
        QStringLiteral("sign-in-limit"),
        QStringLiteral("Sign-in page visits per minute from one address (default 30)."), QStringLiteral("count"));
    const QCommandLineOption sign_in_limit_total(QStringLiteral("sign-in-limit-total"),
                                                 QStringLiteral("Sign-in page visits per minute in all (default 600)."),
                                                 QStringLiteral("count"));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Address of the reverse proxy in front, whose X-Real-IP header is trusted."),
        QStringLiteral("address"));
    const QCommandLineOption ban(
        QStringLiteral("ban"),
        QStringLiteral(
            "Ban a player (with --reason and --message) and exit; a running server refuses them from then on."),
        QStringLiteral("player id"));
    const QCommandLineOption unban(QStringLiteral("unban"), QStringLiteral("Lift a player's ban and exit."),
                                   QStringLiteral("player id"));
    const QCommandLineOption sign_out(QStringLiteral("sign-out"),
                                      QStringLiteral("End every session of a player and exit."),
                                      QStringLiteral("player id"));
    const QCommandLineOption reason(QStringLiteral("reason"),
                                    QStringLiteral("The reason a ban gives (default \"banned\")."),
                                    QStringLiteral("word"));
    const QCommandLineOption message(QStringLiteral("message"),
                                     QStringLiteral("The sentence a banned player is shown."), QStringLiteral("text"));
    // An option missing from this list is rejected as unknown on the command line, so a new one
    // must be added here as well as declared.
    parser.addOptions(
        {help_option, listen,   data,     catalog, database,        public_url,     dev_login,           demo,
         demo_update, demo_pck, idle,     ticket,  max_connections, sign_in_limit,  sign_in_limit_total, proxy,
         ban,         unban,    sign_out, reason,  message,         metrics_listen, manifest_key});
    // Fails on an unknown option or a missing value, before help and help_text are set.
    if (!parser.parse(args))
        return parser.errorText();
    help = parser.isSet(help_option);
    help_text = parser.helpText()
                + QStringLiteral(
                    "\nEnvironment: VELMORA_DISCORD_CLIENT_ID, VELMORA_DISCORD_CLIENT_SECRET (or the file\n"
                    "discord_client_secret in the data folder), VELMORA_DISCORD_AUTHORIZE_URL,\n"
                    "VELMORA_DISCORD_TOKEN_URL, VELMORA_DISCORD_USER_URL, VELMORA_SIGNING_KEY,\n"
                    "VELMORA_DATABASE_URL, VELMORA_DATABASE_PASSWORD (or the file database_password).\n");
    if (help)
        return {};
    // Options that are not given leave their fields as the caller's Config had them, here and for
    // the limits below.
    if (parser.isSet(listen)) {
        if (const QString error = _parse_address(parser.value(listen), "--listen", out.host, out.port);
            !error.isEmpty())
            return error;
    }
    if (parser.isSet(metrics_listen)) {
        if (const QString error = _parse_address(parser.value(metrics_listen), "--metrics-listen", out.metrics_host,
                                                 out.metrics_port);
            !error.isEmpty())
            return error;
        if (out.metrics_host.isNull())
            return QStringLiteral("The host of --metrics-listen must be an IP address.");
    }
    // Set before _read_database and _read_oauth run, since both look for secret files in this
    // folder.
    out.data_dir = parser.isSet(data) ? parser.value(data) : QDir::current().filePath(QStringLiteral("velmora-data"));
    out.demo_update = parser.isSet(demo_update);
    out.demo_pck = parser.isSet(demo_pck);
    // Either demo variant implies the demo, so later code can ask for demo alone.
    out.demo = parser.isSet(demo) || out.demo_update || out.demo_pck;
    // A folder given with --catalog wins over the demo's, also together with --demo-pck.
    out.catalog_dir = parser.isSet(catalog) ? parser.value(catalog) : _demo_catalog(out.demo_pck);
    if (out.catalog_dir.isEmpty())
        return QStringLiteral("Give the catalogue folder with --catalog.");
    // An explicit key file wins, then the demo's development key; a server outside the demo gets
    // no key file unless told.
    out.manifest_key_file = parser.isSet(manifest_key) ? parser.value(manifest_key)
                            : out.demo                 ? QString::fromUtf8(VELMORA_DEMO_MANIFEST_KEY)
                                                       : QString();
    if (const QString error = _read_database(parser.value(database), env, out); !error.isEmpty())
        return error;
    out.public_url = parser.value(public_url);
    // A wildcard address is one to listen on, not one a player can open, and base_url would
    // otherwise hand it out. The operator has to name the public address instead.
    if (out.public_url.isEmpty()
        && (out.host == QHostAddress::Any || out.host == QHostAddress::AnyIPv4 || out.host == QHostAddress::AnyIPv6))
        return QStringLiteral(
            "Give --public-url, the address players reach this server at, when listening on all addresses.");
    if (parser.isSet(idle)) {
        if (const QString error = _parse_seconds(parser.value(idle), "--session-idle", out.session_idle_ms);
            !error.isEmpty())
            return error;
    }
    if (parser.isSet(ticket)) {
        if (const QString error = _parse_seconds(parser.value(ticket), "--ticket-lifetime", out.ticket_ms);
            !error.isEmpty())
            return error;
    }
    if (parser.isSet(max_connections)) {
        bool ok = false;
        out.max_connections = parser.value(max_connections).toInt(&ok);
        if (!ok || out.max_connections < 1)
            return QStringLiteral("--max-connections must be a positive number.");
    }
    // Both limits share one check through pairs of option and target field, so each error names
    // its own option. 0 is refused and cannot serve as "no limit".
    for (const auto& [option, field] :
         {std::pair{&sign_in_limit, &out.sign_in_per_address}, std::pair{&sign_in_limit_total, &out.sign_in_total}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        *field = parser.value(*option).toInt(&ok);
        if (!ok || *field < 1)
            return QStringLiteral("--%1 must be a positive number.").arg(option->names().constFirst());
    }
    // setAddress stores the address as it checks it. Without --proxy the left side is false and
    // out.proxy is not touched.
    if (parser.isSet(proxy) && !out.proxy.setAddress(parser.value(proxy)))
        return QStringLiteral("--proxy must be an IP address.");
    // Has to come before dev_login is decided, which asks oauth.enabled().
    _read_oauth(env, out.oauth, out.data_dir);
    // Counts the admin options given: 0 starts no command, 1 is carried into out.admin, and 2 or 3
    // are refused, as out.admin holds a single kind and player.
    const int commands = int(parser.isSet(ban)) + int(parser.isSet(unban)) + int(parser.isSet(sign_out));
    if (commands > 1)
        return QStringLiteral("Give one of --ban, --unban and --sign-out at a time.");
    if (commands == 1) {
        using Kind = AdminCommand::Kind;
        // Pairs the command with the option whose value is the player id, so --unban 42 gives
        // Kind::Unban and the id "42". The reference keeps the temporary pair alive to the end of
        // the block.
        const auto& [kind, option] = parser.isSet(ban)     ? std::pair{Kind::Ban, &ban}
                                     : parser.isSet(unban) ? std::pair{Kind::Unban, &unban}
                                                           : std::pair{Kind::SignOut, &sign_out};
        out.admin.kind = kind;
        out.admin.player_id = parser.value(*option).trimmed();
        // Without --reason the default in Config stays. A reason given as blanks is trimmed to
        // nothing and refused below, because admin::run lifts a ban by storing an empty one. The
        // message may be empty.
        if (parser.isSet(reason))
            out.admin.reason = parser.value(reason).trimmed();
        out.admin.message = parser.value(message);
        if (out.admin.player_id.isEmpty() || out.admin.reason.isEmpty())
            return QStringLiteral("--ban, --unban and --sign-out need a player id, and --reason a word.");
    }
    // On loopback nobody else can reach the page, unless a real provider is set up
    // (then a local reverse proxy may expose it): the development sign-in is opt-in there.
    // Behind a proxy (a public address given) the loopback listener is reachable from afar.
    const bool public_elsewhere = !out.public_url.isEmpty() && !QHostAddress(QUrl(out.public_url).host()).isLoopback()
                                  && QUrl(out.public_url).host() != u"localhost";
    out.dev_login = parser.isSet(dev_login) || (is_loopback(out.host) && !out.oauth.enabled() && !public_elsewhere);
    return {};
}

} // namespace config
} // namespace server

#pragma once

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace server {

// Where the sign-in provider lives; tests point these at a loopback fake.
struct OAuthConfig {
    QString client_id;
    QString client_secret;
    QString authorize_url = QStringLiteral("https://discord.com/oauth2/authorize");
    QString token_url = QStringLiteral("https://discord.com/api/oauth2/token");
    QString user_url = QStringLiteral("https://discord.com/api/users/@me");
    QString scope = QStringLiteral("identify");

    bool enabled() const { return !client_id.isEmpty() && !client_secret.isEmpty(); }
};

// An operator's command run against the database instead of serving.
struct AdminCommand {
    enum class Kind { None, Ban, Unban, SignOut };
    Kind kind = Kind::None;
    QString player_id;
    QString reason = QStringLiteral("banned");
    QString message;
};

struct Config {
    static constexpr quint16 DEFAULT_PORT = 8787;

    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = DEFAULT_PORT;
    // The operator's own address for /metrics and /ready; none when null.
    QHostAddress metrics_host;
    quint16 metrics_port = 0;
    // Database, signing key and generated files.
    QString data_dir;
    // The catalogue the operator edits: catalog.json and files/.
    QString catalog_dir;
    // The Ed25519 private key (PEM file) build manifests are signed with;
    // empty: builds are offered without manifests. The demo uses the build's
    // development key.
    QString manifest_key_file;
    // Empty: SQLite in the data folder; else "postgresql://user@host:port/name".
    QString database_url;
    // The database password, from the environment or the data folder (never
    // from the command line); libpq's own PGPASSWORD and ~/.pgpass work too.
    QString database_password;
    // The address players reach this server at, for ticket links and the
    // sign-in callback; empty means "http://<listen address>".
    QString public_url;
    bool dev_login = false;
    bool demo = false;
    // The demo also offers a newer launcher (the catalogue's record
    // "launcher_demo_update" in place of "launcher").
    bool demo_update = false;
    // The demo's catalogue offers Early Access as a "pck" build, the game
    // pack that runs inside the launcher.
    bool demo_pck = false;
    qint64 session_idle_ms = 30LL * 24 * 3600 * 1000;
    qint64 ticket_ms = 3600LL * 1000;
    int max_connections = 0; // 0: as many as the process's descriptors allow
    // Request bytes all connections may hold unanswered; 0: the listener's own bound.
    qint64 max_buffered_request_bytes = 0;
    // Sign-in page visits (each writes a row) per minute, per address and in all.
    int sign_in_per_address = 30;
    int sign_in_total = 600;
    // The reverse proxy in front: its X-Real-IP header names the player's
    // address. From anyone else the header is ignored.
    QHostAddress proxy;
    OAuthConfig oauth;
    AdminCommand admin;

    // The public base address without a trailing "/", given the port bound.
    QString base_url(quint16 bound_port) const;
    // What Storage::open is given: the PostgreSQL address or the SQLite file.
    QString database_location() const;
};

namespace config {

// Reads the command line (without the program name's meaning: args[0] is
// skipped) and the environment. Returns "" or a sentence for the operator;
// `help` is set when --help was asked for, with the text in `help_text`.
QString parse(const QStringList& args, const QProcessEnvironment& env, Config& out, bool& help, QString& help_text);

// Secrets come from the environment first, then from a file in the data folder.
QString read_secret(const QProcessEnvironment& env, const QString& variable, const QString& file);

bool is_loopback(const QHostAddress& address);

} // namespace config
} // namespace server

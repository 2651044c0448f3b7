#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The launcher self-update's decisions that need no widget, as plain
// functions: whether the info document offers an update for this launcher,
// what a download ticket says, and the sentences the player sees.
namespace window::launcher_update {

inline const QString POPUP_NAME = QStringLiteral("LauncherUpdate");
inline const QString PROGRESS_NAME = QStringLiteral("UpdateProgress");
inline const QString POPUP_TITLE = QStringLiteral("Updating the launcher");
inline constexpr double RESTART_SECONDS = 1.2;

// The text of the info document's `launcher.version`; "" when the member is
// absent, not an object, or has no text there.
QString latest_version(const QJsonObject& info);

// The version to update to: `latest_version(info)` when it takes the place
// of `running` by the rule the start-up mounts overlays by
// (package::replaces_launcher: a clean version text, newer than `running`
// and than `set_aside`, the update set aside after failing to start) and
// `launcher.platforms` is an array that holds `platform`; "" when this
// launcher is up to date (a newer launcher for other platforms only counts
// as up to date).
QString offered_version(const QJsonObject& info, const QString& running, const QString& platform,
                        const QString& set_aside = {});

// What the launcher needs from a download ticket.
struct Ticket {
    QString url;
    QString version; // the ticket's, else the info document's
    qint64 size = 0; // 0 when absent
    QString sha256;  // "" when absent
    bool operator==(const Ticket&) const = default;
};

// The ticket in a reply of /launcher/download (code 200, an object with `ok`
// true), with `latest` as the version when it names none; none for any
// other reply.
std::optional<Ticket> read_ticket(int code, const QJsonValue& body, const QString& latest);

// The sentence for a reply that is no ticket: the server's `error`, else
// "The launcher update is unavailable right now." when an object came,
// "Couldn't reach the Velmora server." when none did.
QString ticket_failure(const QJsonValue& body);

// Whether `version` can name the downloaded file: it comes from the server
// and becomes part of a path, so only letters, digits, ".", "-", "_" and "+"
// of a short version text, never a leading "." (no "..", no folders).
bool usable_in_file_name(const QString& version);

// "downloads/launcher-<version>.pck" in the user data folder `user_data`.
QString download_path(const QString& user_data, const QString& version);

QString up_to_date_text(const QString& running);
QString popup_text(const QString& latest, const QString& running);
QString ready_text(const QString& version);
QString failure_toast(const QString& message);

} // namespace window::launcher_update

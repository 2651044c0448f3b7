/*
 * Holds the update's decisions and texts as functions of their arguments, without touching the
 * window or the network. Missing or wrongly typed JSON fields read as empty values, so an
 * incomplete info document yields no offer. A version has to pass usable_in_file_name before
 * download_path builds a path from it.
 */
#include "launcher_update_rules.h"

#include "launcher/package.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace window::launcher_update {

namespace {

QJsonObject _launcher(const QJsonObject& info)
{
    return info.value(QStringLiteral("launcher")).toObject();
}

} // namespace

QString latest_version(const QJsonObject& info)
{
    return _launcher(info).value(QStringLiteral("version")).toString();
}

QString offered_version(const QJsonObject& info, const QString& running, const QString& platform,
                        const QString& set_aside)
{
    const QString latest = latest_version(info);
    const QJsonValue platforms = _launcher(info).value(QStringLiteral("platforms"));
    // An offer needs all three: a version that may replace the running one, a list of platforms,
    // and this platform in it.
    if (!package::replaces_launcher(latest, running, set_aside) || !platforms.isArray()
        || !platforms.toArray().contains(platform))
        return {};
    return latest;
}

std::optional<Ticket> read_ticket(int code, const QJsonValue& body, const QString& latest)
{
    const QJsonObject ticket = body.toObject();
    // "ok" must be the boolean true; the number 1 or the text "true" is no ticket.
    if (code != 200 || !body.isObject() || ticket.value(QStringLiteral("ok")) != QJsonValue(true))
        return std::nullopt;
    Ticket out;
    out.url = ticket.value(QStringLiteral("url")).toString();
    out.version = ticket.value(QStringLiteral("version")).toString();
    if (out.version.isEmpty())
        out.version = latest;
    // A missing, non-numeric or negative size becomes 0.
    out.size = qMax<qint64>(0, ticket.value(QStringLiteral("size")).toInteger());
    out.sha256 = ticket.value(QStringLiteral("sha256")).toString();
    return out;
}

// A reply that is no JSON object counts as an unreachable server; otherwise the server's own error
// text wins over the general one.
QString ticket_failure(const QJsonValue& body)
{
    if (!body.isObject())
        return QStringLiteral("Couldn't reach the Velmora server.");
    const QString error = body.toObject().value(QStringLiteral("error")).toString();
    return error.isEmpty() ? QStringLiteral("The launcher update is unavailable right now.") : error;
}

bool usable_in_file_name(const QString& version)
{
    // Allows 1 to 64 characters, with no slashes and no leading dot: "1.4.0-beta" passes, "../x"
    // does not. Unlike $, \z also refuses a trailing line break.
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_+-][A-Za-z0-9._+-]{0,63}\\z"));
    return allowed.match(version).hasMatch();
}

QString download_path(const QString& user_data, const QString& version)
{
    return user_data + QStringLiteral("/downloads/launcher-%1.pck").arg(version);
}

QString up_to_date_text(const QString& running)
{
    return QStringLiteral("The launcher is up to date (v%1).").arg(running);
}

QString popup_text(const QString& latest, const QString& running)
{
    // Passing both values to one arg call fills them in together, so a "%2" inside the first is
    // not replaced by the second.
    return QStringLiteral("Velmora Launcher v%1 is out (you have v%2). Downloading it now; the launcher restarts "
                          "when it is done.")
        .arg(latest, running);
}

QString ready_text(const QString& version)
{
    return QStringLiteral("Launcher v%1 is ready. Restarting…").arg(version);
}

QString failure_toast(const QString& message)
{
    return QStringLiteral("Launcher update failed: ") + message;
}

} // namespace window::launcher_update

/*
 * Carries out one ban, unban or sign-out on the player database and reports the result as a
 * sentence. The player is looked up before the switch, so an unknown id changes nothing. A ban or
 * sign-out is stored first and then told to the servers through LiveBus, so a server that acts on
 * the event finds the new state.
 */
#include "core/admin.h"

#include "core/live_bus.h"
#include "core/social_hub.h"
#include "core/storage.h"

namespace server::admin {

QString run(const Config& config, QString& done)
{
    const AdminCommand& command = config.admin;
    Storage storage;
    if (const QString error = storage.open(config.database_location(), config.database_password); !error.isEmpty())
        return error;
    const auto player = storage.player(command.player_id);
    if (!player)
        return QStringLiteral("No player has the id %1.").arg(command.player_id);
    switch (command.kind) {
    case AdminCommand::Kind::Ban:
        if (!storage.set_ban(player->id, command.reason, command.message))
            return QStringLiteral("Could not save the ban.");
        // Servers on PostgreSQL end the player's connections now; on SQLite
        // the running server finds out at the player's next request or sync.
        LiveBus::tell_servers(storage, SocialHub::refuse_event(player->id, QStringLiteral("banned"), command.message));
        done = QStringLiteral("%1 (%2) is banned.").arg(player->name, player->id);
        return {};
    case AdminCommand::Kind::Unban:
        // Lifting is the same call as banning, with reason and message empty; config::parse
        // therefore refuses a blank reason.
        if (!storage.set_ban(player->id, QString(), QString()))
            return QStringLiteral("Could not lift the ban.");
        done = QStringLiteral("%1 (%2) may play again.").arg(player->name, player->id);
        return {};
    case AdminCommand::Kind::SignOut: {
        // A negative count means failure; zero is a success and is reported as 0 sessions ended.
        const int ended = storage.remove_sessions_of(player->id);
        if (ended < 0)
            return QStringLiteral("Could not end the sessions.");
        LiveBus::tell_servers(storage, SocialHub::check_event(player->id));
        done = QStringLiteral("%1 (%2): %3 sessions ended.").arg(player->name, player->id).arg(ended);
        return {};
    }
    case AdminCommand::Kind::None:
        break;
    }
    return QStringLiteral("No command was given.");
}

} // namespace server::admin

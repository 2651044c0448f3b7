#pragma once

#include <QString>

#include <functional>

namespace runtime {
class App;
}

// Installing a downloaded launcher pack as the update overlay, and
// restarting into it.
namespace self_update {

// The running launcher's VERSION.
QString current();
// Absolute path of the overlay pack in the user data folder.
QString target();
// Moves the pack at `download` into place as the overlay of `version`.
// Returns "" on success or the sentence for the player: "The launcher update
// could not be verified." when the pack is not signed with the build's key
// (it is deleted, and the installed overlay stays), "The launcher update could
// not be saved." when it could not be moved or the state not saved. A missing
// download leaves the installed overlay as it was.
QString apply(const QString& download, const QString& version);

// When set, restart() calls it and does nothing else. Nothing in the launcher sets it.
extern std::function<void()> restart_override;

// The arguments for the new process: the runtime's own, then "--" and the
// user arguments when there are any.
QStringList _restart_arguments(const runtime::App& app);
// Restarts so that the overlay is used: a new process where the platform can
// start one (the AppImage again when running from one), else in this process.
// When the AppImage cannot be started, this launcher keeps running.
void restart(runtime::App& app);

} // namespace self_update

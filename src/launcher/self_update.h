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
// Moves the pack at `download` into place as the overlay of `version`, by
// one rename that replaces the installed overlay (never missing in between),
// then saves the state. Returns "" on success or the sentence for the player.
// A pack is refused (it is deleted, the installed overlay and the state stay
// as they were, and `refused` is set) when it is not signed with the build's
// key, when its own version (its signed `launcher/version` and its module's)
// is not `version`, when `version` would not replace the running launcher by
// the update rule (not newer, or the version set aside), or when its module
// does not load here (another platform or runtime). "The launcher update could
// not be saved." says the pack could not be moved or the state not saved; a
// missing download leaves the installed overlay as it was.
[[nodiscard]] QString apply(const QString& download, const QString& version, bool* refused = nullptr);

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

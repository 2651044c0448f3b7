#pragma once

#include "manifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace runtime {
class Node;
class Script;
class Tree;
} // namespace runtime

// Runs a game build of kind "pck" inside the launcher's own process: mounts
// its pack, makes the running application look like the game's own from the
// pack's launcher boot file, and changes the main scene to the game's start
// scene at the end of the frame.
//
// The launcher must already hold a global node for every global node the
// game names; the runner re-equips or replaces them and never adds any.
namespace pck_runner {

// The launcher boot file, at the root of the application resources.
inline constexpr const char* BOOT = "launcher_boot.cfg";

inline constexpr int DEFAULT_WIDTH = 1280;
inline constexpr int DEFAULT_HEIGHT = 720;
inline constexpr double DEFAULT_DEADZONE = 0.5;

// Prepares everything and asks for the start scene; "" when the main scene
// will change at the end of the frame, else the sentence to show. `pack` is
// the installed "game.pck" as the install registry names it (see
// installed_pack()). What a failure leaves changed: the pack stays mounted
// after a failure past the mount; a script that cannot be loaded, or a start
// scene that builds no window, also leaves the environment, settings, content
// scale, input actions and the global nodes handled before it changed. The
// start scene is built before this returns and shown at the end of the frame.
//
// When the build keeps a signed manifest (build_check), it must hold under
// `manifest_key` and the pack's module must match its entry, or nothing of
// the pack is loaded and the sentence says why.
[[nodiscard]] QString run(runtime::Tree& tree, const QString& pack, const QString& session, const QString& player_name,
                          const QByteArray& manifest_key = manifest::public_key());

// Gives the global node `node` the script `script` while keeping its
// identity, name and place among the root's children: it starts with the
// script's initial values and its ready step runs again as it re-enters.
void adopt(runtime::Tree& root, runtime::Node* node, const std::shared_ptr<const runtime::Script>& script);

// The global nodes this launcher holds for the games it runs, in order: the
// game's `Launch` (what the launcher handed over) and `Clock`.
inline const QStringList GLOBAL_NODES = {QStringLiteral("Launch"), QStringLiteral("Clock")};
// Adds an empty node below the root for each of GLOBAL_NODES it lacks.
void add_global_nodes(runtime::Tree& root);

// The pack to run for `channel`: the registry's program when the channel's
// installed build is a "pck" build, else "".
QString installed_pack(const QString& channel);

} // namespace pck_runner

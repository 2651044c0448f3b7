#include "launcher/pck_runner.h"
#include "launcher/version.h"
#include "window/main.h"

#include "runtime/app.h"
#include "runtime/modules.h"
#include "runtime/scenes.h"
#include "runtime/tree.h"

// Test builds of the module name a function that runs just before the window
// sets itself up (to record what it saw there, or to fail on purpose).
#ifdef VELMORA_MODULE_BEFORE_WINDOW
void VELMORA_MODULE_BEFORE_WINDOW(runtime::App& app);
#endif

namespace {

void register_launcher(runtime::App& app)
{
    // A game run inside the launcher re-equips these; they live as long as the process.
    pck_runner::add_global_nodes(app.tree());
    app.scenes().register_scene(QStringLiteral("launcher/main"), [](runtime::App& app) {
#ifdef VELMORA_MODULE_BEFORE_WINDOW
        VELMORA_MODULE_BEFORE_WINDOW(app);
#endif
        return new LauncherWindow(app);
    });
}

} // namespace

VELMORA_MODULE(version::VERSION, register_launcher)

#include "launcher/version.h"
#include "window/main.h"

#include "runtime/app.h"
#include "runtime/modules.h"
#include "runtime/scenes.h"

namespace {

void register_launcher(runtime::App& app)
{
    app.scenes().register_scene(QStringLiteral("launcher/main"), [](runtime::App& app) {
        return new LauncherWindow(app);
    });
}

} // namespace

VELMORA_MODULE(version::VERSION, register_launcher)

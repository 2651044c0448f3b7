#pragma once

namespace runtime {
class App;
}

namespace boot {

// Registers the `boot/boot` scene, whose set-up runs the start-up sequence:
// count, mount or set aside the update overlay, answer --print-version, load
// the launcher module and change the main scene to the window.
void register_boot_scene(runtime::App& app);

} // namespace boot

#pragma once

#include "runtime_export.h"

#include <QString>

#include <memory>

class QLibrary;

namespace runtime {

class App;

// Raised whenever the functions a module may call in the runtime change in a
// way an older module would not survive.
// 2: Gamepads holds other members (its inline count() and available() read
// them), as SDL is now loaded at run time.
inline constexpr int MODULE_INTERFACE_VERSION = 2;

// The platform a module binary is built for: "<os>-<cpu>", e.g. "linux-x86_64".
VELMORA_RUNTIME_EXPORT QString module_platform();
// The file name of a module on this platform: "libNAME.so", "NAME.dll", "libNAME.dylib".
VELMORA_RUNTIME_EXPORT QString module_file_name(const QString& name);
// The folder the runtime's libraries were loaded from. The libraries the
// runtime loads itself (sounds, the test hook) are built and installed there.
VELMORA_RUNTIME_EXPORT QString library_folder();

// A native module: a shared library exporting the C entry points below.
//
//   extern "C" int velmora_module_interface();        // MODULE_INTERFACE_VERSION
//   extern "C" const char* velmora_module_platform(); // module_platform() it was built for
//   extern "C" const char* velmora_module_version();  // the module's own version text
//   extern "C" void velmora_module_register(runtime::App* app); // registers its scenes
//
// Use VELMORA_MODULE(version, register_function) in the module to define them.
class VELMORA_RUNTIME_EXPORT Module {
public:
    ~Module();

    // Loads the module at `path`. On failure returns null and sets `error`
    // to a sentence.
    [[nodiscard]] static std::unique_ptr<Module> load(const QString& path, QString* error);

    QString path() const;
    QString version() const;
    void register_scenes(App& app) const;

private:
    explicit Module(std::unique_ptr<QLibrary> library);
    std::unique_ptr<QLibrary> _library;
};

} // namespace runtime

// What a module says it was built for: this runtime's platform and interface
// unless the build sets others (a cross build for another platform).
#ifndef VELMORA_MODULE_TARGET_PLATFORM
#define VELMORA_MODULE_TARGET_PLATFORM VELMORA_MODULE_PLATFORM
#endif
#ifndef VELMORA_MODULE_TARGET_INTERFACE
#define VELMORA_MODULE_TARGET_INTERFACE runtime::MODULE_INTERFACE_VERSION
#endif

#define VELMORA_MODULE(version_text, register_function)                                                                \
    extern "C" Q_DECL_EXPORT int velmora_module_interface()                                                            \
    {                                                                                                                  \
        return VELMORA_MODULE_TARGET_INTERFACE;                                                                        \
    }                                                                                                                  \
    extern "C" Q_DECL_EXPORT const char* velmora_module_platform()                                                     \
    {                                                                                                                  \
        return VELMORA_MODULE_TARGET_PLATFORM;                                                                         \
    }                                                                                                                  \
    extern "C" Q_DECL_EXPORT const char* velmora_module_version()                                                      \
    {                                                                                                                  \
        return version_text;                                                                                           \
    }                                                                                                                  \
    extern "C" Q_DECL_EXPORT void velmora_module_register(runtime::App* app)                                           \
    {                                                                                                                  \
        register_function(*app);                                                                                       \
    }

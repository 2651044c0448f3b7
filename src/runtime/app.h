#pragma once

#include "runtime_export.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace runtime {

class AppSettings;
class FrameClock;
class InputMap;
class Loader;
class Gamepads;
class Resources;
class Scenes;
class Tree;

// Who the application is and where it runs. Tests replace it to fake
// another platform (the launcher's platform module reads nothing else).
struct VELMORA_RUNTIME_EXPORT Identity {
    // "Windows", "macOS", "Linux", "Android", "iOS", "Web", or another name.
    QString os_name;
    // Build feature tags ("xbox", "steam_deck").
    QStringList features;

    static Identity of_build();
};

VELMORA_RUNTIME_EXPORT const Identity& identity();
VELMORA_RUNTIME_EXPORT void set_identity(const Identity& identity);

// Splits a command line at the first "--": the runtime's own arguments
// (the program name excluded) and the user arguments after it.
struct VELMORA_RUNTIME_EXPORT Arguments {
    QStringList runtime;
    QStringList user;

    static Arguments split(const QStringList& command_line);
};

// The running application: its arguments, clock, resources and scenes. One
// exists per process, made by the executable (or a test) and reached through
// `App::instance()`. It needs no widgets: the main window that shows the
// scenes is the window side's (runtime/main_window.h).
class VELMORA_RUNTIME_EXPORT App : public QObject {
    Q_OBJECT
public:
    App(const QStringList& command_line, FrameClock* clock, QObject* parent = nullptr);
    ~App() override;

    static App* instance();

    const QStringList& runtime_args() const { return _args.runtime; }
    const QStringList& user_args() const { return _args.user; }
    bool has_user_arg(const QString& arg) const { return _args.user.contains(arg); }
    // The value of the first user argument "--name=value", or "" when absent.
    QString user_option(const QString& name) const;

    FrameClock& clock() { return *_clock; }
    Resources& resources();
    Scenes& scenes();
    // The application's settings, the input action table, the loader of
    // scene files and scripts, and the running object tree.
    AppSettings& settings();
    InputMap& input_map();
    Loader& loader();
    Tree& tree();
    // The game controllers, started on first use and polled every frame from
    // then on (the main window starts them and delivers their input).
    Gamepads& gamepads();

    // Quits the event loop with `code` at the end of the current frame.
    void quit(int code = 0);
    // Whether quit() was asked for (its code is quit_code()).
    bool quit_requested() const { return _quit_requested; }
    int quit_code() const { return _quit_code; }
    // When the application exits, start it again with `arguments`.
    void restart_on_exit(const QStringList& arguments);
    // Called by the executable after the event loop ends.
    void run_exit_actions();
    bool restart_armed() const { return _restart_armed; }
    const QStringList& restart_arguments() const { return _restart_args; }

    // Set by an in-process restart: the next start-up loads the window and
    // everything it uses afresh. Never cleared for the life of the process.
    bool soft_restart() const { return _soft_restart; }
    void set_soft_restart() { _soft_restart = true; }

    // Set by the start-up when it counted a start of the update overlay in
    // its state file; only such a start is confirmed by the window.
    bool overlay_start_counted() const { return _overlay_start_counted; }
    void set_overlay_start_counted(bool counted) { _overlay_start_counted = counted; }

    // The runtime argument "--quit-after=N" quits after N frames (for tests
    // and benchmarks of a whole start). 0 when not given.
    int quit_after_frames() const;

private:
    Arguments _args;
    FrameClock* _clock;
    std::unique_ptr<Resources> _resources;
    std::unique_ptr<Scenes> _scenes;
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<InputMap> _input_map;
    std::unique_ptr<Loader> _loader;
    std::unique_ptr<Tree> _tree;
    std::unique_ptr<Gamepads> _gamepads;
    bool _restart_armed = false;
    bool _soft_restart = false;
    bool _overlay_start_counted = false;
    bool _quit_requested = false;
    int _quit_code = 0;
    QStringList _restart_args;
};

// The operating-system name of `identity()`.
VELMORA_RUNTIME_EXPORT QString os_name();
VELMORA_RUNTIME_EXPORT bool has_feature(const QString& tag);
// "wayland", "x11", "windows", "cocoa", "headless" (offscreen and minimal
// platforms), or the Qt platform name; "" before a GUI application exists.
VELMORA_RUNTIME_EXPORT QString display_server();
VELMORA_RUNTIME_EXPORT bool headless();
// The user data folder: VELMORA_USER_DATA when set, else the platform's
// application data folder ($XDG_DATA_HOME/velmora-launcher on Linux).
VELMORA_RUNTIME_EXPORT QString user_data_dir();
// The application's version setting: the build's ("0.0.0" when it sets
// none) until something changes it in the running App's settings.
VELMORA_RUNTIME_EXPORT QString version_setting();

// Makes the C library read the local time zone once instead of at every
// local-time conversion (libzip converts every entry's time when it opens an
// archive). Call first thing in main: it sets the process environment.
VELMORA_RUNTIME_EXPORT void read_local_time_zone_once();

} // namespace runtime

/*
 * Owns the services of the running application and answers questions about the platform around it.
 * The constructor creates the services, except for the gamepads, which wait for the first request.
 * Leaving takes two stages: quit() and restart_on_exit() record what was asked, and
 * run_exit_actions() starts the new process once the event loop has ended. The platform questions
 * os_name() and has_feature() read a single replaceable identity, while version_setting() prefers
 * the settings of the current App to the build's value.
 */
#include "app.h"

#include "app_settings.h"
#include "frame_clock.h"
#include "gamepad.h"
#include "input_map.h"
#include "nodes.h"
#include "resources.h"
#include "scenes.h"
#include "tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

namespace {

// Set at the end of the constructor, so App::instance() does not yet return an App whose services
// are still being built.
App* _instance = nullptr;

Identity& _identity()
{
    // Built on first use. set_identity() assigns into this same object, so a reference obtained
    // earlier from identity() shows the new values.
    static Identity current = Identity::of_build();
    return current;
}

// Android has to be tested before Linux, because Qt defines Q_OS_LINUX on Android as well.
QString _build_os_name()
{
#if defined(Q_OS_ANDROID)
    return QStringLiteral("Android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("iOS");
#elif defined(Q_OS_WASM)
    return QStringLiteral("Web");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#elif defined(Q_OS_FREEBSD)
    return QStringLiteral("FreeBSD");
#else
    return QStringLiteral("Unknown");
#endif
}

} // namespace

Identity Identity::of_build()
{
    Identity identity;
    identity.os_name = _build_os_name();
#ifdef VELMORA_FEATURE_XBOX
    identity.features << QStringLiteral("xbox");
#endif
#ifdef VELMORA_FEATURE_STEAM_DECK
    identity.features << QStringLiteral("steam_deck");
#endif
    return identity;
}

const Identity& identity()
{
    return _identity();
}

void set_identity(const Identity& identity)
{
    _identity() = identity;
}

Arguments Arguments::split(const QStringList& command_line)
{
    Arguments args;
    // The search starts at 1 to skip the program name. For {"app", "--quit-after=5", "--",
    // "--x=1"} the separator is 2, so runtime gets the one argument at 1 and user gets everything
    // from 3. A second "--" stays among the user arguments.
    const qsizetype separator = command_line.indexOf(QStringLiteral("--"), 1);
    if (separator < 0) {
        args.runtime = command_line.mid(1);
    } else {
        args.runtime = command_line.mid(1, separator - 1);
        args.user = command_line.mid(separator + 1);
    }
    return args;
}

// Members are built in their declaration order, which matters here: Loader takes a reference to
// the Resources made before it. Scenes and Tree receive an App that is still under construction.
// The clock is borrowed, not owned.
App::App(const QStringList& command_line, FrameClock* clock, QObject* parent)
    : QObject(parent), _args(Arguments::split(command_line)), _clock(clock), _resources(std::make_unique<Resources>()),
      _scenes(std::make_unique<Scenes>(*this)), _settings(std::make_unique<AppSettings>()),
      _input_map(std::make_unique<InputMap>()), _loader(std::make_unique<Loader>(*_resources)),
      _tree(std::make_unique<Tree>(*this))
{
    _instance = this;
}

App::~App()
{
    // Global nodes go before the scenes and resources they may refer to.
    _tree.reset();
    // A later App may have taken the pointer over; destroying the earlier one must not clear it.
    if (_instance == this)
        _instance = nullptr;
}

App* App::instance()
{
    return _instance;
}

QString App::user_option(const QString& name) const
{
    // The "=" is part of the prefix, so for "channel" the argument "--channel=beta" gives "beta",
    // while "--channel" and "--channels=x" do not match.
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString& arg : _args.user) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return {};
}

int App::quit_after_frames() const
{
    const QString prefix = QStringLiteral("--quit-after=");
    for (const QString& arg : _args.runtime) {
        // Text that is not a number converts to 0 and a negative number is raised to 0, so both
        // act as if the argument were absent.
        if (arg.startsWith(prefix))
            return qMax(0, arg.mid(prefix.size()).toInt());
    }
    return 0;
}

Resources& App::resources()
{
    return *_resources;
}

Scenes& App::scenes()
{
    return *_scenes;
}

AppSettings& App::settings()
{
    return *_settings;
}

InputMap& App::input_map()
{
    return *_input_map;
}

Loader& App::loader()
{
    return *_loader;
}

Tree& App::tree()
{
    return *_tree;
}

Gamepads& App::gamepads()
{
    if (!_gamepads)
        _gamepads = std::make_unique<Gamepads>(*_clock);
    return *_gamepads;
}

void App::quit(int code)
{
    // The request is recorded at once, so code still running in this frame can see it; only the
    // exit itself is deferred.
    _quit_requested = true;
    _quit_code = code;
    _clock->defer(this, [code] { QCoreApplication::exit(code); });
}

void App::restart_on_exit(const QStringList& arguments)
{
    _restart_armed = true;
    _restart_args = arguments;
}

void App::run_exit_actions()
{
    if (!_restart_armed)
        return;
    // Disarmed before the launch, so a second call does not start a second process.
    _restart_armed = false;
    QProcess::startDetached(QCoreApplication::applicationFilePath(), _restart_args);
}

QString os_name()
{
    return identity().os_name;
}

bool has_feature(const QString& tag)
{
    return identity().features.contains(tag);
}

QString display_server()
{
    // The cast gives null both without an application and with a plain QCoreApplication, in which
    // case headless() is false too.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("offscreen") || name == QLatin1String("minimal"))
        return QStringLiteral("headless");
    if (name == QLatin1String("xcb"))
        return QStringLiteral("x11");
    return name;
}

bool headless()
{
    return display_server() == QLatin1String("headless");
}

void read_local_time_zone_once()
{
#if defined(__GLIBC__)
    // Without TZ, glibc looks at /etc/localtime again at every conversion.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
#endif
}

namespace {

QString _user_data_dir_from(const QString& overridden, const QString& xdg_data_home)
{
    if (!overridden.isEmpty())
        return QDir::cleanPath(QDir(overridden).absolutePath());
#if defined(Q_OS_LINUX)
    QString base = xdg_data_home;
    // An empty or relative XDG_DATA_HOME is ignored, as the XDG rules require an absolute path.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/velmora-launcher"));
#else
    Q_UNUSED(xdg_data_home);
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                           + QStringLiteral("/velmora-launcher"));
#endif
}

} // namespace

QString user_data_dir()
{
    // Asked for often (the settings file lives there, and the carousel reads
    // a setting in every frame): the answer is kept while the variables it
    // is made of, and the current folder for a relative override, stay the
    // same.
    struct Inputs {
        QString overridden, xdg_data_home, home, current_dir;
        bool operator==(const Inputs&) const = default;
    };
    Inputs now{qEnvironmentVariable("VELMORA_USER_DATA"), qEnvironmentVariable("XDG_DATA_HOME"),
               qEnvironmentVariable("HOME"), QString()};
    // The current folder affects the answer only for a relative override; otherwise it stays
    // empty, so changing folders does not discard the kept path.
    if (!now.overridden.isEmpty() && QDir::isRelativePath(now.overridden))
        now.current_dir = QDir::currentPath();
    static std::mutex mutex;
    static std::optional<std::pair<Inputs, QString>> known;
    std::lock_guard lock(mutex);
#if defined(Q_OS_LINUX)
    if (known && known->first == now)
        return known->second;
#endif
    // Replaces the previous answer, so one set of inputs is remembered at a time. The returned
    // copy is made while the lock is still held.
    known.emplace(now, _user_data_dir_from(now.overridden, now.xdg_data_home));
    return known->second;
}

QString version_setting()
{
    if (_instance)
        return _instance->settings().value(AppSettings::VERSION).toString();
    return build_version_setting();
}

} // namespace runtime

// The demo game as a game pack's module, for the builds that run inside the
// launcher. It registers what the pack's scenes and scripts name:
//
//   behaviour "demo/launch_info"  the `Launch` global node's script: at its
//                                 ready step it takes what the launcher
//                                 handed over from the environment
//   factory "demo/clock"          the `Clock` global node: the seconds the
//                                 game has run, in frame time
//   factory "demo/start"          the start scene: the demo game's window,
//                                 whose Quit button (or the `quit_game`
//                                 input action) ends the process
#include "game_window.h"
#include "launch_options.h"

#include "runtime/app.h"
#include "runtime/app_settings.h"
#include "runtime/frame_clock.h"
#include "runtime/input_events.h"
#include "runtime/input_map.h"
#include "runtime/modules.h"
#include "runtime/nodes.h"
#include "runtime/tree.h"

#include <QEvent>
#include <QPushButton>

#ifndef VELMORA_DEMO_KIND
#define VELMORA_DEMO_KIND "pck"
#endif

namespace {

class LaunchInfo : public runtime::Behaviour {
public:
    void ready(runtime::Node& node) override
    {
        node.setProperty("player", qEnvironmentVariable("VELMORA_LAUNCHER_NAME"));
        // Whether a session came, never the session itself.
        node.setProperty("has_session", !qEnvironmentVariable("VELMORA_LAUNCHER_SESSION").isEmpty());
        node.setProperty("join_code", qEnvironmentVariable("VELMORA_JOIN_CODE"));
    }
};

QObject* make_clock(runtime::App& app)
{
    auto* clock = new runtime::Node();
    clock->setProperty("seconds", 0.0);
    QObject::connect(&app.clock(), &runtime::FrameClock::frame, clock, [clock](double delta) {
        clock->setProperty("seconds", clock->property("seconds").toDouble() + delta);
    });
    return clock;
}

// Quits when an input event (a key, or a controller button) matches the
// `quit_game` action of the input map.
class QuitOnAction : public QObject {
public:
    QuitOnAction(runtime::App& app, QObject* parent) : QObject(parent), _app(app) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const std::optional<runtime::InputEvent> input = runtime::input_event_of(*event);
        if (input && input->pressed && _app.input_map().matches(QStringLiteral("quit_game"), *input)) {
            _app.quit(0);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    runtime::App& _app;
};

QWidget* make_start(runtime::App& app)
{
    LaunchOptions options;
    options.from_launcher = true;
    options.channel = app.settings().value(QStringLiteral("velmora/channel")).toString();
    if (const QObject* launch = app.tree().find_child(QStringLiteral("Launch"))) {
        options.player = launch->property("player").toString();
        options.join_code = launch->property("join_code").toString();
        // The window only says whether one came.
        options.session = launch->property("has_session").toBool() ? QStringLiteral("received") : QString();
    }
    auto* window = new GameWindow(options, app.settings().value(runtime::AppSettings::VERSION).toString(),
                                  QStringLiteral(VELMORA_DEMO_KIND));
    QObject::disconnect(window->quit_button(), nullptr, window, nullptr);
    QObject::connect(window->quit_button(), &QPushButton::clicked, window, [&app] { app.quit(0); });
    window->installEventFilter(new QuitOnAction(app, window));
    window->setFocusPolicy(Qt::StrongFocus);
    return window;
}

void register_demo(runtime::App& app)
{
    runtime::Loader& loader = app.loader();
    loader.register_behaviour(QStringLiteral("demo/launch_info"), [] { return std::make_unique<LaunchInfo>(); });
    loader.register_factory(QStringLiteral("demo/clock"), make_clock);
    loader.register_factory(QStringLiteral("demo/start"), make_start);
}

} // namespace

VELMORA_MODULE(VELMORA_DEMO_VERSION, register_demo)

#pragma once

#include <QWidget>

#include <memory>

namespace runtime {
class App;
}

namespace window {
class ActionBar;
class Carousel;
class Input;
class SettingsPage;
class Shell;
} // namespace window

// The launcher's window, the `launcher/main` scene: it sets itself up in
// the order the launcher needs (the start is confirmed first), creates the
// services and the parts, and wires them in one place. What the window
// does lives in the parts and in the Shell they share.
class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    explicit LauncherWindow(runtime::App& app, QWidget* parent = nullptr);
    ~LauncherWindow() override;

    // The shared facilities and state (tools and tests drive the window
    // through it).
    window::Shell& shell() { return *_shell; }
    // Keys and controller buttons; the carousel fills its slide seam.
    window::Input& input() { return *_input; }
    window::ActionBar& action_bar() { return *_action_bar; }
    window::SettingsPage& settings_page() { return *_settings_page; }
    window::Carousel& carousel() { return *_carousel; }

private:
    void _create_services();
    void _connect_account();
    void _connect_social();
    void _connect_delivery();
    void _connect_carousel();

    std::unique_ptr<window::Shell> _shell;
    window::Input* _input = nullptr;
    window::ActionBar* _action_bar = nullptr;
    window::SettingsPage* _settings_page = nullptr;
    window::Carousel* _carousel = nullptr;
};

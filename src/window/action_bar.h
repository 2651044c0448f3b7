#pragma once

#include "action_rules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QJsonObject;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class ManifestKeeper;

namespace window {

class Shell;

// The bar at the bottom of the window: the channel choice, the status line
// with the progress bar, and the action button, with the flow behind the
// button (ticket, download, install, play) and room joins. It draws itself
// from action_state() alone; main connects the services' events to the
// `_on_…` steps below.
class ActionBar : public QObject {
    Q_OBJECT
public:
    explicit ActionBar(Shell& shell, QObject* parent = nullptr);

    // Builds `BottomBar` (not yet placed: the frame places it).
    QWidget* _bottom_bar();

    // The download or install under way: `channel`, `version`, `kind`,
    // `exec`, `main_scene`; empty when none.
    QVariantMap pending;
    // Start the game when the install of the chosen channel finishes.
    bool play_after = false;
    // A game started as a process of its own has not been seen to exit.
    bool was_running = false;

    ActionInputs inputs() const;
    QString action_state() const;
    void _refresh_action();
    void _refresh_versions();
    void _action_pressed();
    void _start_download(const QString& key);
    void _on_downloaded(const QString& path);
    void _on_installed(const QString& channel, const QString& version);
    void _on_invite(const QJsonObject& from, const QJsonObject& room);
    void _on_join_ready(const QString& with, const QString& code, bool delivered);
    void _play(const QString& join_code = {});
    // The frame's last step: notices that a started game has exited.
    void _watch_game();

private:
    // Fetches and keeps the signed manifest of the download under way.
    ManifestKeeper& _manifest_keeper();
    ManifestKeeper* _manifests = nullptr;

    struct Reading {
        ActionInputs state;
        LineInputs line; // all but the state
    };
    Reading _read() const;
    void _on_ticket(const QString& key, int code, const QJsonValue& data);
    // Runs the channel's pack inside the launcher; a run that fails leaves
    // the launcher as it was before it: no join code, the friends
    // connection started again.
    void _run_in_process(const QString& channel, const QString& join_code);
    void _channel_picked(int index);
    void _keep_height();

    Shell& _shell;
    QPointer<QComboBox> _version_select;
    QPointer<QLabel> _status_label;
    // What the status line last announced: the bar's state and the toast.
    QString _announced_state;
    QString _announced_toast;
    QPointer<QWidget> _middle;
    QPointer<QProgressBar> _progress;
    QPointer<QPushButton> _action_button;
};

} // namespace window

#pragma once

#include "sounds.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace api {
class Api;
}
namespace account {
class Account;
}
namespace social {
class Social;
}
namespace installer {
class Installer;
}
namespace downloader {
class Downloader;
}
namespace runtime {
class App;
class FrameClock;
enum class WindowMode;
} // namespace runtime
namespace title_bar {
class TitleBar;
}
namespace aero {
class Band;
}

// The launcher window's shared facilities and state. Every part of the
// window (top bar, action bar, pages, friends panel, input, self-update)
// gets the one Shell by reference: it offers page switching, the modal
// popup, the toast, the menu sounds and the widget builders, holds the
// window state and the services, and runs the window's own reactions
// (sign-in, profile, info document, friends button).
//
// The shell never calls a part directly: what a part must redo is asked
// for through the signals below, which main wires to the parts. A part not
// built yet simply leaves its signal unconnected.
namespace window {

inline const QStringList CHANNELS{QStringLiteral("stable"), QStringLiteral("early")};
// CHANNEL_NAMES: "Stable", "Early Access"; the key itself for anything else.
QString channel_name(const QString& key);
inline constexpr double INFO_REFRESH_SECONDS = 300.0;
inline constexpr double TOAST_SECONDS = 6.0;
// A failed load of the info document is tried again after this long, the
// wait doubling after each failure up to INFO_RETRY_MAX_SECONDS.
inline constexpr double INFO_RETRY_FIRST_SECONDS = 4.0;
inline constexpr double INFO_RETRY_MAX_SECONDS = 60.0;
// Focus-triggered refreshes run at most this often.
inline constexpr qint64 FOCUS_CHECK_SPACING_MS = 10000;
inline const QString ICON = QStringLiteral("graphics/app_icon.png");
inline const QString LOGO = QStringLiteral("frontend/assets/QVXL_logo_clean.png");
inline constexpr QRect LOGO_REGION{13, 170, 1230, 916};
// LOGO_REGION of the built-in LOGO, made by the build at LOGO_READY_SCALE
// times the Logo's box (118 x 88) with its aspect kept.
inline const QString LOGO_TOP_BAR = QStringLiteral("frontend/assets/QVXL_logo_top_bar.png");
inline constexpr int LOGO_READY_SCALE = 3;

// A popup button: its text and what its press does once the popup closed.
using PopupButton = std::pair<QString, std::function<void()>>;

class Shell : public QObject {
    Q_OBJECT
public:
    // `root` is the window's root widget; the window owns the shell and
    // frees it after everything built on it.
    Shell(runtime::App& app, QWidget& root);
    ~Shell() override;

    runtime::App& app;
    runtime::FrameClock& clock;
    QWidget& root;

    // --- window state ---
    QJsonObject info;            // the launcher info document as last loaded
    QString page;                // "announcements", "settings", "" before the first page
    QString channel;             // the channel chosen in the action bar
    QString status_override;     // while set, the status line shows it (toasts)
    double info_timer = 0.0;     // seconds since the last automatic load
    // Seconds until a failed info load is tried again; below 0 while none failed.
    double info_retry_left = -1.0;
    double info_retry_wait = INFO_RETRY_FIRST_SECONDS; // the wait after the next failure
    qint64 last_focus_check = 0; // monotonic ms of the last focus-triggered refresh
    QString link_refused_session; // the session the friends service last refused as "link"
    QPointer<QWidget> notice;    // the open popup
    bool set_up = false;         // the window finished its set-up
    bool using_pad = false;      // gamepad mode (the input part decides it)
    // Opens a URL in the browser: "" or the sentence why it could not.
    // Replaceable (tests); the settings page and the sign-in use it.
    std::function<QString(const QString& url)> open_url;
    // Shows a folder in the file manager: "" or the sentence why it could
    // not. Replaceable (tests).
    std::function<QString(const QString& folder)> show_folder;

    // --- services, children of the root, made by main in this order ---
    api::Api* api = nullptr;
    account::Account* account = nullptr;
    social::Social* social = nullptr;
    installer::Installer* installer = nullptr;
    downloader::Downloader* downloader = nullptr;
    downloader::Downloader* updater = nullptr; // "LauncherUpdate"
    MenuSounds* sounds = nullptr;

    // --- widgets that later steps change (set while the frame is built) ---
    QHash<QString, QAbstractButton*> tabs;
    QHash<QString, QWidget*> pages;
    title_bar::TitleBar* title_bar = nullptr;
    aero::Band* band = nullptr;
    QWidget* friends_panel = nullptr;
    QPushButton* friends_button = nullptr;
    QWidget* avatar = nullptr; // an effects::RingedPicture
    QPushButton* sign_in_button = nullptr;
    QLabel* name_label = nullptr;
    QLabel* controls_label = nullptr;
    QWidget* action_button = nullptr; // the keyboard focus's home

    // --- facilities ---
    void _show_page(const QString& key);
    // Opens the modal popup (replacing any open one) and returns its layer
    // `Notice`, which callers may rename and add to.
    QWidget* _popup(const QString& title, const QString& text, const std::vector<PopupButton>& buttons = {});
    void _close_popup();
    // The popup for a web address or a folder that could not be opened:
    // `sentence` says why and what the player can do, `link` stands below
    // it in a field to select from, and `copy_caption`'s button puts it on
    // the clipboard.
    QWidget* _offer_link(const QString& title, const QString& sentence, const QString& link,
                         const QString& copy_caption);
    // Opens `url` in the browser; when it cannot be opened, offers it with
    // `title` and `then` (what the player does with the copied link).
    void _open_link(const QString& url, const QString& title, const QString& then);
    void _toast(const QString& text);
    void _sound(Sound sound);
    // Shows or hides the footer's gamepad hints without moving the footer.
    void _set_pad_mode(bool on);

    // Widget builders: each adds the new widget to `parent`'s layout (when
    // it has one) and returns it.
    QLabel* _heading(QWidget* parent, const QString& text, int size);
    QLabel* _label(QWidget* parent, const QString& text, int size);
    QWidget* _row(QWidget* parent);
    QPushButton* _button(QWidget* parent, const QString& text, std::function<void()> action,
                         const QString& node_name = {});
    QCheckBox* _check(QWidget* parent, const QString& text, bool on, std::function<void(bool)> changed,
                      const QString& node_name = {});
    QComboBox* _choice(QWidget* parent, const QString& text, const QStringList& options, int selected,
                       std::function<void(int)> changed, bool enabled, const QString& node_name = {});

    // --- operations other parts call ---
    void _sign_in_pressed();
    void _sign_out();
    void _on_signed_out(const QString& reason, const QString& message);
    // The friends service no longer takes the session: the profile is asked
    // at once, so a revoked session signs out (with its sentence) now rather
    // than at the next focus change.
    void _on_link_refused();
    // The secret store answered late with the stored session (a keyring
    // unlocked meanwhile, or slow at start): what the start does for a
    // stored session runs now.
    void _on_session_found();
    void _on_profile();
    void _load_info(bool manual = false);
    // The friends connection is back: a failed info load is tried at once,
    // since the server answers again.
    void _on_social_connection(bool online);
    void _refresh_all();
    void _refresh_account_block();
    void _refresh_friends_button();
    void toggle_friends();
    // The application gained the focus.
    void _on_focus_gained();
    // The window's per-frame step.
    void _frame_step(double delta);

    // The main window's mode; windowed when the scene has no main window.
    runtime::WindowMode window_mode() const;
    void set_window_mode(runtime::WindowMode mode);

Q_SIGNALS:
    // Asks for the action bar's redraw (after a toast, an event, a refresh).
    void action_refresh_needed();
    // Asks for the channel choice's item texts.
    void versions_refresh_needed();
    // Asks the settings page to rebuild its content.
    void settings_rebuild_needed();
    // The settings page holds the keyboard focus: it rebuilds only when the
    // account it shows is no longer the one signed in.
    void settings_account_check_needed();
    // The stored session is gone: whatever the window keeps of that account
    // (chat threads, drafts, notices) goes with it.
    void account_ended();
    // A new info document is in `info`: the carousel rebuilds its slides.
    void slides_rebuild_needed();
    // After every successful info load: the launcher self-update check.
    void update_check_needed(bool manual);
    // The friends panel was just shown (it asks for a fresh list).
    void friends_panel_opened();
    // Steps of the frame that belong to other parts, in the frame's order:
    // first the carousel's reflection, then its advance and the game watch.
    void frame_started(double delta);
    void frame_finished(double delta);

private:
    void _release_popup();
    void _apply_pad_look();
};

} // namespace window

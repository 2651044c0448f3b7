#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QVBoxLayout;
class QWidget;

class QScrollArea;

namespace window {

class Shell;

// The region choice: the options shown, the region id each stands for, and
// which one is chosen (the stored one when it is among them, else the first).
struct RegionChoice {
    QStringList names;
    QStringList ids;
    int selected = 0;
};
RegionChoice region_choice(const QJsonObject& info, const QString& stored);

// The download speed limit's options: their names, the bytes a second each
// stands for (0 for none), and which one is chosen (the stored limit's, or
// the highest below it; "No limit" for none).
struct SpeedLimitChoice {
    QStringList names;
    QList<qint64> limits;
    int selected = 0;
};
SpeedLimitChoice speed_limit_choice(qint64 stored);

// The games root a chosen folder gives: "Velmora Games" below it unless it
// already ends there; "" (the default) stays "".
QString install_target(const QString& chosen);

// The settings page: account, rich presence, privacy, region, launcher
// options with the installed versions, the install folder and the version
// line. The frame is built once; the content is thrown away and built anew
// from the launcher's state whenever it must show something new.
class SettingsPage : public QObject {
    Q_OBJECT
public:
    explicit SettingsPage(Shell& shell, QObject* parent = nullptr);

    // The page frame `Settings` (placed by the frame).
    QWidget* _settings_page();
    void _build_settings();
    // Rebuilds the content while the player works in the page, but only when
    // the account it shows has changed (signed out, switched, signed in): a
    // page that still says "Signed in" after Sign out would be wrong. The
    // keyboard focus stays on the control of the same name, or goes to the
    // account row's first button.
    void _rebuild_for_account();
    void _choose_install_folder();
    void set_install_folder(const QString& path);
    void _privacy(const QJsonObject& change);
    void _confirm_uninstall(const QString& key);

    // The community's own invite link, used when the profile brings none.
    static QString builtin_invite();
    // The link "Open the Velmora Discord" opens: the profile's `invite` when
    // it is an "https://" address, else the built-in one.
    static QString invite_link(const QJsonObject& profile);

private:
    void _account_rows(QWidget* box);
    void _presence_rows(QWidget* box);
    void _privacy_rows(QWidget* box);
    void _region_rows(QWidget* box);
    void _launcher_rows(QWidget* box);
    void _folder_rows(QWidget* box);
    void _version_row(QWidget* box);
    void _rebuild_if_shown();

    // What the account rows show: who is signed in, as far as the page says.
    QStringList _account_view() const;

    Shell& _shell;
    QPointer<QWidget> _box;
    void _open_desktop_folder_dialog(const QString& title);
    void _open_window_folder_chooser(const QString& title);
    void _fit_chooser_controls(QWidget* chooser);
    // Brings the rebuilt page back to `value` in `scroll`.
    void _scroll_back(QScrollArea* scroll, int value);
    QMetaObject::Connection _scroll_wait;
    QStringList _built_account; // _account_view() at the last build
};

} // namespace window

#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace window {

class Shell;

// The launcher's own update, the window's side: after every successful load
// of the info document it checks whether the server offers a newer launcher
// for this platform; if so it opens the popup `LauncherUpdate` with its
// progress bar `UpdateProgress`, asks for a ticket (channel "launcher", no
// session), downloads the pack with the `LauncherUpdate` downloader into
// downloads/launcher-<version>.pck, installs it as the update overlay (only
// when its signature verifies) and restarts 1.2 s later. The player is not
// asked. Every failure closes the popup and toasts "Launcher update failed: "
// and the reason.
class LauncherUpdate : public QObject {
    Q_OBJECT
public:
    explicit LauncherUpdate(Shell& shell);

    // Runs after every successful info load; `manual` when the player asked.
    void _check_launcher_update(bool manual);
    void _on_update_progress(qint64 done, qint64 total, double speed);
    void _on_update_downloaded(const QString& path);
    void _update_failed(const QString& message);

    // The version being downloaded or installed; "" when no update started.
    QString version() const { return _version; }

private:
    // A pack this launcher refused (its signature, its version, or a module
    // that does not run here): the same pack is not fetched again while this
    // window lives, and its failure is told once.
    struct Refused {
        QString version;
        QString sha256;
    };
    bool _was_refused(const QString& version) const;
    bool _was_refused(const QString& version, const QString& sha256) const;

    void _open_popup(const QString& latest);
    void _on_ticket(int code, const QJsonValue& body, const QString& latest);
    bool _popup_is_ours() const;

    Shell& _shell;
    QString _version;
    QString _sha256; // the ticket's, for the pack being downloaded
    QList<Refused> _refused;
    // A ticket request is on its way: a check meanwhile must not open a
    // second popup nor ask again, just as while the download runs.
    bool _asking = false;
    // The ticket asked for names a version refused before: no popup until
    // the ticket shows another pack.
    bool _quiet = false;
};

} // namespace window

#pragma once

#include "launch_options.h"

#include <QHash>
#include <QLabel>
#include <QWidget>

class GameLink;
class QPushButton;

// The demo game's one window: which build runs, what the launcher handed
// over, and a Quit button. Every value sits in a label with a fixed object
// name (`Channel`, `Player`, `JoinCode`, `Session`, `RichPresence`,
// `StartedBy`, `Build`, `Online`), shown as plain text. With a link to the
// social service it shows the link's state, offers `Room` ("Open a room")
// while connected, and shows join codes handed over while it runs.
class GameWindow : public QWidget {
    Q_OBJECT
public:
    GameWindow(const LaunchOptions& options, const QString& version, const QString& kind, QWidget* parent = nullptr);

    // The label named `name`; null when there is none.
    QLabel* value(const QString& name) const { return _values.value(name); }
    QPushButton* quit_button() const { return _quit; }
    QPushButton* room_button() const { return _room; }
    // Follows `link` (which outlives the window or is its child) and starts it.
    void attach(GameLink* link);
    // Shows a join code handed over while the game runs.
    void set_join_code(const QString& code);

    // Object names of the value labels, in the order shown.
    static QStringList value_names();

private:
    void _add_row(class QGridLayout* grid, const QString& name, const QString& caption, const QString& text);

    QHash<QString, QLabel*> _values;
    void _update_link();

    QPushButton* _quit = nullptr;
    QPushButton* _room = nullptr;
    GameLink* _link = nullptr;
    QString _channel_name;
    bool _joined = false;
};

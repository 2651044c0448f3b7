#pragma once

#include "launch_options.h"

#include <QHash>
#include <QLabel>
#include <QWidget>

class QPushButton;

// The demo game's one window: which build runs, what the launcher handed
// over, and a Quit button. Every value sits in a label with a fixed object
// name (`Channel`, `Player`, `JoinCode`, `Session`, `RichPresence`,
// `StartedBy`, `Build`), shown as plain text.
class GameWindow : public QWidget {
    Q_OBJECT
public:
    GameWindow(const LaunchOptions& options, const QString& version, const QString& kind, QWidget* parent = nullptr);

    // The label named `name`; null when there is none.
    QLabel* value(const QString& name) const { return _values.value(name); }
    QPushButton* quit_button() const { return _quit; }
    // Shows a join code handed over while the game runs.
    void set_join_code(const QString& code);

    // Object names of the value labels, in the order shown.
    static QStringList value_names();

private:
    void _add_row(class QGridLayout* grid, const QString& name, const QString& caption, const QString& text);

    QHash<QString, QLabel*> _values;
    QPushButton* _quit = nullptr;
};

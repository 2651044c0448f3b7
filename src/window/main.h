#pragma once

#include <QWidget>

namespace runtime {
class App;
}

// The launcher's window, the `launcher/main` scene.
class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    explicit LauncherWindow(runtime::App& app, QWidget* parent = nullptr);
};

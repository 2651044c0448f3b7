#include "main.h"

#include "boot/boot.h"
#include "launcher/version.h"

#include <QLabel>
#include <QVBoxLayout>

LauncherWindow::LauncherWindow(runtime::App& app, QWidget* parent) : QWidget(parent)
{
    // The start counts as successful as soon as the window begins to set itself up.
    boot::mark_started();
    setObjectName(QStringLiteral("LauncherWindow"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Velmora Launcher v") + QString::fromUtf8(version::VERSION), this);
    title->setObjectName(QStringLiteral("VersionTag"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}

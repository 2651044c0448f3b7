#include "placeholders.h"

#include "shell.h"

#include "style/glass.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace window {

namespace {

// Keeps the panel on its parent's right edge: 406 px wide, 24 px from the
// right, its bottom 118 px above the bottom, its top at "top_offset".
class RightEdge : public QObject {
public:
    explicit RightEdge(QWidget* panel) : QObject(panel), _panel(panel) { panel->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _panel && event->type() == QEvent::ParentChange && _panel->parentWidget())
            _panel->parentWidget()->installEventFilter(this);
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            _place();
        return false;
    }

private:
    void _place()
    {
        const QWidget* parent = _panel->parentWidget();
        if (!parent)
            return;
        const int top = _panel->property("top_offset").toInt();
        const int width = 406;
        _panel->setGeometry(parent->width() - 24 - width, top, width, std::max(0, parent->height() - 118 - top));
    }

    QWidget* _panel;
};

} // namespace

QWidget* placeholder_page(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

QWidget* placeholder_friends_panel(Shell& shell)
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("FriendsPanel"));
    new RightEdge(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = aero::glass(panel, 18, 16.0, native_ui::Tint{0.02f, 0.08f, 0.13f, 0.86f});
    content->layout()->addWidget(
        shell._button(nullptr, QStringLiteral("Close"), [&shell] { shell.toggle_friends(); }, QStringLiteral("CloseFriends")));
    static_cast<QVBoxLayout*>(content->layout())->addStretch(1);
    return panel;
}

} // namespace window

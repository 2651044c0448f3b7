#include "accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <vector>

namespace accessibility {

namespace {

// A page tab: a checkable button that reads as a tab, selected while its
// page is shown, rather than as a check box.
class PageTab : public QAccessibleWidget {
public:
    explicit PageTab(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString given = widget()->accessibleName();
            return given.isEmpty() ? static_cast<QAbstractButton*>(widget())->text().remove(QLatin1Char('&')) : given;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<QAbstractButton*>(widget())->isChecked();
        s.checkable = false;
        s.checked = false;
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && widget()->isEnabled())
            static_cast<QAbstractButton*>(widget())->click();
    }
};

// A panel of the window, named.
class Group : public QAccessibleWidget {
public:
    explicit Group(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->property(GROUP_NAME).toString();
        return QAccessibleWidget::text(t);
    }
};

// Text drawn transparent (the controller hints outside gamepad mode): in
// the layout, but neither seen nor read.
class NotShown : public QAccessibleWidget {
public:
    explicit NotShown(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
};

// A status line: the text of its label, as a status bar whose changes are
// told.
class StatusLine : public QAccessibleWidget {
public:
    explicit StatusLine(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value) {
            if (auto* label = qobject_cast<QLabel*>(widget()))
                return label->text();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* _factory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(NOT_SHOWN).toBool())
        return new NotShown(widget);
    if (widget->property(ROLE_PAGE_TAB).toBool() && qobject_cast<QAbstractButton*>(widget))
        return new PageTab(widget);
    if (widget->property(STATUS_LINE).toBool())
        return new StatusLine(widget);
    if (!widget->property(GROUP_NAME).toString().isEmpty())
        return new Group(widget);
    return nullptr;
}

// Widgets whose accessible object is cached before a property changed it:
// Qt keeps one per object, so the object is dropped and made anew.
void _renew(QWidget* widget)
{
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
}

} // namespace

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(_factory);
}

void mark_page_tab(QWidget* tab)
{
    if (!tab)
        return;
    install();
    tab->setProperty(ROLE_PAGE_TAB, true);
    _renew(tab);
}

void name_group(QWidget* widget, const QString& name)
{
    if (!widget)
        return;
    install();
    widget->setProperty(GROUP_NAME, name);
    _renew(widget);
}

void set_shown(QWidget* widget, bool shown)
{
    if (!widget || widget->property(NOT_SHOWN).toBool() == !shown)
        return;
    install();
    widget->setProperty(NOT_SHOWN, !shown);
    _renew(widget);
    QAccessibleEvent event(widget, shown ? QAccessible::ObjectShow : QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&event);
}

void announce_changes(QWidget* label)
{
    auto* as_label = qobject_cast<QLabel*>(label);
    if (!as_label)
        return;
    install();
    label->setProperty(STATUS_LINE, true);
    _renew(label);
}

namespace {

struct Placed {
    size_t index; // of the item it stands for
    QRect rect;
};

// The reading order of `items`: row by row from the top (a row is what has
// its middle within the height of the row's first item), left to right in
// a row.
std::vector<Placed> _reading_order(std::vector<Placed> items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const Placed& a, const Placed& b) { return a.rect.top() < b.rect.top(); });
    std::vector<Placed> ordered;
    for (size_t start = 0; start < items.size();) {
        const QRect first = items[start].rect;
        size_t end = start + 1;
        while (end < items.size() && items[end].rect.center().y() <= first.bottom())
            ++end;
        std::vector<Placed> row(items.begin() + qsizetype(start), items.begin() + qsizetype(end));
        std::stable_sort(row.begin(), row.end(),
                         [](const Placed& a, const Placed& b) { return a.rect.left() < b.rect.left(); });
        ordered.insert(ordered.end(), row.begin(), row.end());
        start = end;
    }
    return ordered;
}

// Whether `widget` is shown in `area`, or will be as soon as the layout it
// was just added to shows it (Qt shows a new child a moment later).
bool _shown_in(const QWidget* widget, const QWidget* area)
{
    for (const QWidget* w = widget; w && w != area; w = w->parentWidget()) {
        if (w->isHidden() && (w->testAttribute(Qt::WA_WState_ExplicitShowHide) || !w->parentWidget()))
            return false;
    }
    return true;
}

// The focusable controls shown in `area`, in reading order; the content of
// a scroll area is read where the scroll area stands, in its own order.
std::vector<QWidget*> _controls_in_order(QWidget* area)
{
    std::vector<Placed> items;
    std::vector<std::vector<QWidget*>> inside; // per item: the controls it stands for
    const auto takes_tab = [](QWidget* widget) {
        return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
    };
    const std::function<void(QWidget*)> gather = [&](QWidget* parent) {
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget->isWindow() || !_shown_in(widget, area))
                continue;
            const QRect rect(widget->mapTo(area, QPoint(0, 0)), widget->size());
            if (auto* scroll = qobject_cast<QScrollArea*>(widget); scroll && scroll->widget()) {
                std::vector<QWidget*> members;
                if (takes_tab(scroll))
                    members.push_back(scroll);
                const std::vector<QWidget*> content = _controls_in_order(scroll->widget());
                members.insert(members.end(), content.begin(), content.end());
                items.push_back({items.size(), rect});
                inside.push_back(members);
                continue;
            }
            if (takes_tab(widget)) {
                items.push_back({items.size(), rect});
                inside.push_back({widget});
            }
            gather(widget);
        }
    };
    gather(area);
    std::vector<QWidget*> controls;
    for (const Placed& item : _reading_order(items)) {
        const std::vector<QWidget*>& members = inside[item.index];
        controls.insert(controls.end(), members.begin(), members.end());
    }
    return controls;
}

} // namespace

void order_focus(QWidget* area)
{
    if (!area)
        return;
    const std::vector<QWidget*> controls = _controls_in_order(area);
    for (size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
}

Announcements& Announcements::instance()
{
    static Announcements announcements;
    return announcements;
}

void announce(QWidget* source, const QString& text)
{
    if (!source || text.isEmpty())
        return;
    emit Announcements::instance().announced(source, text);
    // Qt 6.4 has no announcement event: the status line's name and value
    // change, which screen readers read out for status bars, and an alert
    // tells them something wants attention now.
    QAccessibleEvent named(source, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleValueChangeEvent value(source, text);
    QAccessible::updateAccessibility(&value);
    QAccessibleEvent alert(source, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace accessibility

#pragma once

#include <QObject>
#include <QString>

class QWidget;

// How the window reads to a screen reader (over Qt's accessibility, which
// AT-SPI exposes): roles Qt cannot tell from the widget kinds, text that is
// drawn but not shown, named groups, and announcements of what changed.
namespace accessibility {

// Widget properties the window sets and the accessible objects read.
inline constexpr char ROLE_PAGE_TAB[] = "a11y_page_tab";  // bool: a page tab, not a check box
inline constexpr char GROUP_NAME[] = "a11y_group";        // text: a named group (a panel of the window)
inline constexpr char NOT_SHOWN[] = "a11y_not_shown";     // bool: drawn transparent, so not exposed
inline constexpr char STATUS_LINE[] = "a11y_status_line"; // bool: a line whose changes are announced

// Installs the accessible objects for the properties above; once per
// application (later calls do nothing).
void install();

// Marks `tab` as a page tab.
void mark_page_tab(QWidget* tab);
// Marks `widget` as a group named `name`.
void name_group(QWidget* widget, const QString& name);
// Exposes `widget` or hides it from screen readers (it stays in the layout).
void set_shown(QWidget* widget, bool shown);
// Marks `label` as a status line: it reads as a status bar, and what sets
// its text announces each change.
void announce_changes(QWidget* label);
// Announces `text` as what `source` now says (a popup's sentence, a toast).
void announce(QWidget* source, const QString& text);

// Puts the keyboard focus order of the controls shown inside `area` into
// their reading order: row by row down the area, left to right in a row.
void order_focus(QWidget* area);

// Tells of every announcement as it is made (what a screen reader is told).
class Announcements : public QObject {
    Q_OBJECT
public:
    static Announcements& instance();

signals:
    void announced(QWidget* source, const QString& text);
};

} // namespace accessibility

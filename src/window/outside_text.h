#pragma once

#include <QLabel>
#include <QString>

class QTextLayout;
class QWidget;

// Texts that come from outside the launcher (the server, a friend, a file,
// a game pack) reach the window as plain text, and only so much of each:
// a longer text is cut and ends in "…", so that no widget lays out, elides
// or wraps a text that grows without bound on the window's thread.
namespace window {

// Names, titles, presence lines, status lines and tooltips.
inline constexpr int LINE_MAX_CHARS = 300;
// Captions, messages and popup texts.
inline constexpr int TEXT_MAX_CHARS = 4000;
inline const QString CUT_MARK = QStringLiteral("\u2026");

// `text` when it has at most `limit` characters, else its first `limit`
// characters (a surrogate pair counting as one, never split) and "…".
QString bounded(const QString& text, int limit);

// A count from the server as shown: itself up to COUNT_SHOWN_MAX, "99+"
// above (a count past the range of what anyone reads is such a count too).
inline constexpr qint64 COUNT_SHOWN_MAX = 99;
QString shown_count(qint64 count);

// Gives `widget` a tooltip that shows `text`, bounded to LINE_MAX_CHARS, as
// exactly those characters. Qt takes a tooltip that looks like markup for
// rich text (a picture in it is loaded, from any file), so the text goes in
// escaped, as a paragraph of its own; the accessible description, which
// would otherwise repeat the tooltip's markup, is set to the plain text.
void set_plain_tool_tip(QWidget* widget, const QString& text);

// A plain-text label that wraps at word boundaries and breaks a word that
// is longer than a line anywhere, so a long word from outside neither
// widens the layout nor runs past the label's edge. `text()` stays the
// whole text (the accessible name reads it).
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of `width`; returns the height taken.
    int _lay_out(QTextLayout& layout, int width) const;
};

} // namespace window

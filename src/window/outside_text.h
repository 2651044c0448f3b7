#pragma once

#include <QString>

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

} // namespace window

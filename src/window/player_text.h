#pragma once

#include <QString>

// Text that players chose (names), made safe to place among the window's own
// words: isolated for the bidirectional algorithm, and cut where it stands in
// a sentence.
namespace player_text {

// How many characters of a name a sentence quotes before it is cut with "…".
inline constexpr int SENTENCE_NAME_CHARS = 40;

// `name` between FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE
// (U+2069), so its own direction and any override or embedding it holds
// (U+202A to U+202E) end with it and cannot reorder the text around it.
// Isolate controls inside the name (U+2066 to U+2069) are dropped first:
// one of its own could close the isolate early. A name with nothing that
// can turn text right to left (no right-to-left letters, Arabic digits or
// direction controls) cannot reorder the window's left-to-right words and
// is returned as it is; so is an empty one.
QString isolated(const QString& name);

// The name as a sentence quotes it: cut to SENTENCE_NAME_CHARS characters
// with "…" (never inside a surrogate pair), then isolated.
QString in_sentence(const QString& name);

} // namespace player_text

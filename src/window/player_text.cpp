/*
 * Fences off a name's text direction so that it cannot reorder the words around it, after
 * shortening it if a sentence quotes it.
 */
#include "player_text.h"

#include <QList>

#include <algorithm>

namespace player_text {

namespace {

constexpr char16_t FSI = 0x2068;
constexpr char16_t PDI = 0x2069;

bool _is_isolate_control(QChar c)
{
    return c.unicode() >= 0x2066 && c.unicode() <= 0x2069;
}

// Whether `c` can make text run right to left, or steers direction.
bool _turns_direction(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

} // namespace

QString isolated(const QString& name)
{
    // Checked by whole code points: some right-to-left letters lie beyond U+FFFF, and their
    // surrogate halves alone would not show it.
    const QList<uint> code_points = name.toUcs4();
    if (std::none_of(code_points.begin(), code_points.end(), [](uint c) { return _turns_direction(char32_t(c)); }))
        return name;
    QString kept;
    kept.reserve(name.size() + 2);
    for (const QChar c : name) {
        if (!_is_isolate_control(c))
            kept.append(c);
    }
    // A name made only of isolate controls ends up empty, not as a bare pair of marks.
    if (kept.isEmpty())
        return kept;
    return QChar(FSI) + kept + QChar(PDI);
}

QString in_sentence(const QString& name)
{
    if (name.size() <= SENTENCE_NAME_CHARS)
        return isolated(name);
    // If unit 40 is the first half of a pair, 39 units are kept. The "…" joins before isolation,
    // so it follows the name's direction.
    qsizetype cut = SENTENCE_NAME_CHARS;
    if (name.at(cut - 1).isHighSurrogate())
        --cut;
    return isolated(name.left(cut) + QChar(0x2026));
}

} // namespace player_text

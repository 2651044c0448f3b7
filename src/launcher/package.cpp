#include "package.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

namespace package {

namespace {

// The three digit runs of a version, leading zeros removed, so that numbers
// of any length compare exactly (by length, then digit by digit).
QStringList _digit_runs(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^v?([0-9]+)\\.([0-9]+)\\.([0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    QStringList runs;
    for (int i = 1; i <= 3; ++i) {
        QString run = match.captured(i);
        while (run.size() > 1 && run.front() == QLatin1Char('0'))
            run.remove(0, 1);
        runs << run;
    }
    return runs;
}

int _compare_numbers(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

} // namespace

QList<qint64> _parts(const QString& text)
{
    QList<qint64> parts;
    for (const QString& run : _digit_runs(text)) {
        bool ok = false;
        const qint64 number = run.toLongLong(&ok);
        parts << (ok ? number : std::numeric_limits<qint64>::max());
    }
    return parts;
}

bool newer(const QString& a, const QString& b)
{
    const QStringList mine = _digit_runs(a);
    if (mine.isEmpty())
        return false;
    const QStringList theirs = _digit_runs(b);
    if (theirs.isEmpty())
        return true;
    for (int i = 0; i < 3; ++i) {
        const int order = _compare_numbers(mine[i], theirs[i]);
        if (order != 0)
            return order > 0;
    }
    // Same numbers: the untrimmed texts decide, by character codes.
    return a != b && QString::compare(a, b, Qt::CaseSensitive) > 0;
}

bool replaces_launcher(const QString& candidate, const QString& running, const QString& set_aside)
{
    // Text the server or a file adds around a version would make it "newer"
    // by the tie rule while naming the same build.
    static const QRegularExpression stray(QStringLiteral("[\\s\\p{Cc}]"));
    if (candidate.isEmpty() || stray.match(candidate).hasMatch() || _digit_runs(candidate).isEmpty())
        return false;
    if (!newer(candidate, running))
        return false;
    return set_aside.isEmpty() || newer(candidate, set_aside);
}

QString display_version(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+\\.[0-9]+\\.[0-9]+)-([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(version);
    if (!match.hasMatch())
        return version;
    return match.captured(1) + QLatin1Char('(') + match.captured(2) + QLatin1Char(')');
}

QString release_version(const QString& build)
{
    const QString trimmed = build.trimmed();
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+\\.[0-9]+\\.[0-9]+)\\(([0-9]+)\\)$"));
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch())
        return trimmed;
    return match.captured(1) + QLatin1Char('-') + match.captured(2);
}

} // namespace package

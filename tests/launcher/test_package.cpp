/*
 * Tests the version rules that decide whether one build replaces another. package::newer() orders
 * two texts by their three leading numbers and settles a tie by comparing the whole texts, while
 * replaces_launcher() puts stricter conditions on the candidate before it uses that order. The
 * display and release forms of a version are converted into each other separately. The functions
 * under test take and return plain values, so the rows share no state and may run in any order.
 */
#include "launcher/package.h"

#include <QTest>

class TestPackage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newer_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("expected");
        const auto row = [](const char* name, const char* a, const char* b, bool expected) {
            QTest::newRow(name) << QString::fromUtf8(a) << QString::fromUtf8(b) << expected;
        };
        row("patch", "1.0.2", "1.0.1", true);
        // As text "1.0.10" sorts before "1.0.9", so the parts have to be compared as numbers.
        row("numbers not text", "1.0.10", "1.0.9", true);
        row("v allowed", "v2.0.0", "1.9.9", true);
        row("equal", "1.0.1", "1.0.1", false);
        // The three numbers are equal, so the whole texts decide, and the one that goes on after
        // the same start is the greater.
        row("longer with same start", "1.0.1-5", "1.0.1", true);
        row("shorter", "1.0.1", "1.0.1-5", false);
        // In the tie the build number is text as well: "1" sorts before "9", so build 10 is not
        // newer than build 9.
        row("build as text 10 vs 9", "1.0.1-10", "1.0.1-9", false);
        row("build as text 9 vs 10", "1.0.1-9", "1.0.1-10", true);
        row("v sorts after digit", "v1.0.1", "1.0.1", true);
        // 01 and 1 are the same number, which leaves the tie to the text, where "0" comes before
        // "1".
        row("leading zero sorts first", "01.0.1", "1.0.1", false);
        // Three numbers are needed. "1.0" is therefore no version and loses, although 1 is more
        // than 0.
        row("two numbers", "1.0", "0.9.9", false);
        row("only a is a version", "1.0.1", "release", true);
        row("upper-case V", "V1.0.1", "0.0.1", false);
        // Only three parts are compared as numbers; the ".4" counts merely as a longer text in the
        // tie.
        row("fourth number by text", "1.2.3.4", "1.2.3", true);
        row("white space ignored for numbers", " 1.0.2", "1.0.1", true);
        // The numbers are read without the blank, but the tie uses the untrimmed text, where the
        // blank makes it longer. replaces_launcher() has to refuse such a text by itself.
        row("white space takes part in the tie", "1.0.1 ", "1.0.1", true);
        row("empty is no version", "", "1.0.0", false);
        row("empty b", "1.0.0", "", true);
        // Both last numbers are too big for 64 bits, so converting them would fail or overflow.
        // Plain text order would be wrong too, as "1" sorts before "9"; the longer number has to
        // win.
        row("numbers longer than 64 bits", "1.0.100000000000000000000", "1.0.99999999999999999999", true);
    }
    void newer()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, expected);
        QCOMPARE(package::newer(a, b), expected);
    }

    void forms_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* fn, const char* in, const char* out) {
            QTest::newRow(name) << QString::fromUtf8(fn) << QString::fromUtf8(in) << QString::fromUtf8(out);
        };
        row("display of release", "display", "1.2.3-45", "1.2.3(45)");
        row("display without build", "display", "1.2.3", "1.2.3");
        // A text that does not have the expected form comes back unchanged, not empty, so it can
        // still be shown.
        row("display must begin with a digit", "display", "v1.2.3-45", "v1.2.3-45");
        row("display is not trimmed", "display", " 1.2.3-45", " 1.2.3-45");
        row("display of empty", "display", "", "");
        row("release of display", "release", "1.2.3(45)", "1.2.3-45");
        // Only this direction trims; the display form above keeps its leading blank and so does
        // not match.
        row("release trims first", "release", "  1.2.3(45) ", "1.2.3-45");
        // The parenthesis must follow the version directly, and with a blank between them the text
        // is left as it is.
        row("release blank before parenthesis", "release", "1.2.3 (45)", "1.2.3 (45)");
        row("release of empty", "release", "", "");
    }
    void forms()
    {
        QFETCH(QString, function);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // Any name other than "display" runs release_version(), so a misspelt function name in the
        // table would silently test the wrong one.
        const QString result = function == QLatin1String("display") ? package::display_version(input)
                                                                    : package::release_version(input);
        QCOMPARE(result, expected);
    }

    void forms_undo_each_other()
    {
        QCOMPARE(package::display_version(package::release_version(QStringLiteral("1.2.3(45)"))),
                 QStringLiteral("1.2.3(45)"));
        QCOMPARE(package::release_version(package::display_version(QStringLiteral("1.2.3-45"))),
                 QStringLiteral("1.2.3-45"));
    }

    void parts()
    {
        // The leading blank and the "v" are skipped, "02" is read as 2 and the tag after the third
        // number is dropped.
        QCOMPARE(package::_parts(QStringLiteral(" v1.02.3-rc")), (QList<qint64>{1, 2, 3}));
        // An empty list is the sign for "no version"; a list of two numbers is not handed out.
        QVERIFY(package::_parts(QStringLiteral("1.2")).isEmpty());
    }

    // The update rule that the start-up and the check share: the start-up's
    // old comparisons (a fourth number ignored, "2-3" read as 23) give way to
    // `newer`, and a text with anything around the version is no update.
    void replaces_launcher_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("set_aside");
        QTest::addColumn<bool>("expected");
        const auto row = [](const char* name, const char* candidate, const char* running, const char* set_aside,
                            bool expected) {
            QTest::newRow(name) << QString::fromUtf8(candidate) << QString::fromUtf8(running)
                                << QString::fromUtf8(set_aside) << expected;
        };
        row("patch", "1.0.2", "1.0.1", "", true);
        row("numbers, not text", "1.0.10", "1.0.9", "", true);
        row("equal", "1.0.1", "1.0.1", "", false);
        row("older", "1.0.0", "1.0.1", "", false);
        row("a fourth number", "1.0.1.5", "1.0.1", "", true);
        row("a fourth number, running", "1.0.1", "1.0.1.5", "", false);
        // The order of newer() applies unchanged: the numbers tie, and "2" sorts after "1", so
        // build 2 replaces build 10.
        row("build numbers as text", "1.0.1-2", "1.0.1-10", "", true);
        row("build numbers as text, reversed", "1.0.1-10", "1.0.1-2", "", false);
        // The third part is 2, and 2 is less than 19. Read together with its tag as 23 it would
        // wrongly win.
        row("a third part with a tag is its number", "1.0.2-3", "1.0.19", "", false);
        row("two numbers are no version", "1.1", "1.0.5", "", false);
        row("one number is no version", "2", "1.9.9", "", false);
        // newer() calls this text newer because of its trailing blank, so the check for stray
        // characters has to come on top of the order.
        row("a blank after", "1.0.1 ", "1.0.1", "", false);
        row("a blank before", " 1.0.2", "1.0.1", "", false);
        row("a line break after", "1.0.2\n", "1.0.1", "", false);
        row("a blank inside", "1.0.2 beta", "1.0.1", "", false);
        row("a control character", "1.0.2\x1b", "1.0.1", "", false);
        row("empty", "", "1.0.1", "", false);
        row("no version", "soon", "0.0.0", "", false);
        row("the version set aside", "1.0.2", "1.0.1", "1.0.2", false);
        // The candidate must beat the running version and the one set aside. Here 1.0.2 beats
        // 1.0.1 but not 1.0.3, so there is no update.
        row("older than the one set aside", "1.0.2", "1.0.1", "1.0.3", false);
        row("newer than the one set aside", "1.0.3", "1.0.1", "1.0.2", true);
        // A running version that cannot be read loses to any proper one, so such a launcher can
        // still be updated.
        row("running no version", "1.0.2", "?", "", true);
    }
    void replaces_launcher()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, running);
        QFETCH(QString, set_aside);
        QFETCH(bool, expected);
        QCOMPARE(package::replaces_launcher(candidate, running, set_aside), expected);
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"

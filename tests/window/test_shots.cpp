// The screenshot tool keeps working: it renders a couple of states at both
// pixel ratios, and the pictures show what the states differ in.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

int distinct_colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace

class TestShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void renders_the_states_asked_for_at_both_pixel_ratios()
    {
        QTemporaryDir folder;
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList states{QStringLiteral("first-start-offline"), QStringLiteral("signing-in")};
        tool.start(QStringLiteral(VELMORA_SHOTS),
                   {folder.path(), QStringLiteral("--only=") + states.join(QLatin1Char(','))});
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitCode(), 0);

        for (const QString& state : states) {
            const QImage normal(QDir(folder.path()).filePath(state + QStringLiteral(".png")));
            const QImage double_size(QDir(folder.path()).filePath(state + QStringLiteral("@2x.png")));
            QCOMPARE(normal.size(), QSize(1280, 720));
            QCOMPARE(double_size.size(), QSize(2560, 1440));
            // A drawn window, not an empty or flat picture.
            QVERIFY2(distinct_colours(normal) > 200, qPrintable(state));
            QVERIFY2(distinct_colours(double_size) > 200, qPrintable(state));
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 4);
        // The tool drove the window: the sign-in under way looks different
        // from the first start.
        QVERIFY(QImage(QDir(folder.path()).filePath(states[0] + QStringLiteral(".png")))
                != QImage(QDir(folder.path()).filePath(states[1] + QStringLiteral(".png"))));
    }

    void an_unknown_state_is_refused()
    {
        QTemporaryDir folder;
        QProcess tool;
        tool.start(QStringLiteral(VELMORA_SHOTS), {folder.path(), QStringLiteral("--only=no-such-state")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("no-such-state"));
        QVERIFY(QDir(folder.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShots)
#include "test_shots.moc"

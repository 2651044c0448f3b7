/*
 * Checks StateFile, which holds typed values under sections and keys and turns them into text and
 * back. One group of tests sends values through to_text and parse and compares type as well as
 * content; another feeds in text or names that must be refused. The rest is about saving: a failed
 * or interrupted save must leave the earlier file whole. For that the program also starts itself
 * as a child that saves without end, which is why it has its own main in place of a Qt Test macro.
 */
#include "runtime/state_file.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using runtime::StateFile;

class TestStateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_keep_their_types_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("text") << QVariant(QStringLiteral("stable")) << QByteArray("\"stable\"");
        QTest::newRow("text with quote and newline")
            << QVariant(QStringLiteral("a \"b\"\nc")) << QByteArray("\"a \\\"b\\\"\\nc\"");
        QTest::newRow("true") << QVariant(true) << QByteArray("true");
        QTest::newRow("integer") << QVariant(qint64(42)) << QByteArray("42");
        QTest::newRow("negative integer") << QVariant(qint64(-7)) << QByteArray("-7");
        // Written as a bare 8 it would come back as an integer, so the point is what carries the
        // type.
        QTest::newRow("whole real keeps its point") << QVariant(8.0) << QByteArray("8.0");
        QTest::newRow("real") << QVariant(0.25) << QByteArray("0.25");
        QTest::newRow("record") << QVariant(QVariantMap{{QStringLiteral("kind"), QStringLiteral("zip")}})
                                << QByteArray("{\"kind\":\"zip\"}");
        QTest::newRow("list") << QVariant(QVariantList{QStringLiteral("a"), true}) << QByteArray("[\"a\",true]");
    }
    void values_keep_their_types()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, written);
        StateFile file;
        file.set_value(QStringLiteral("s"), QStringLiteral("k"), value);
        // Pins the exact text: for the integer row it is "[s]", a line break, "k=42" and a final
        // line break.
        QCOMPARE(file.to_text(), QByteArray("[s]\nk=") + written + '\n');
        const auto back = StateFile::parse(file.to_text());
        QVERIFY(back);
        const QVariant read = back->value(QStringLiteral("s"), QStringLiteral("k"));
        // The text does not tell integer widths apart, so whole numbers are read as 64-bit and a
        // plain int would come back as LongLong.
        QCOMPARE(read.typeId(), value.typeId() == QMetaType::Int ? QMetaType::LongLong : value.typeId());
        QCOMPARE(read, value);
    }

    void malformed_text_reads_as_nothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("key before any section") << QByteArray("a=1\n");
        QTest::newRow("unclosed section") << QByteArray("[launcher\na=1\n");
        QTest::newRow("bad value") << QByteArray("[launcher]\na=stable\n");
        QTest::newRow("line without equals") << QByteArray("[launcher]\nsounds\n");
        // The explicit length of 4 is needed because the first byte is null; otherwise the row
        // would be an empty array.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe[", 4);
        // 400 digits overflow both a 64-bit integer and a double, whose largest value has 309
        // digits.
        QTest::newRow("integer beyond any real") << QByteArray("[s]\nk=") + QByteArray(400, '9') + '\n';
        // The brackets are balanced, so it is the depth of 100000 alone that gets the text
        // refused.
        QTest::newRow("nested past the reader's depth")
            << QByteArray("[s]\nk=") + QByteArray(100000, '[') + QByteArray(100000, ']') + '\n';
        // The value by itself fills the limit; the header, key, quotes and line breaks add nine
        // bytes, which takes the text past it.
        QTest::newRow("past the size of a state file")
            << QByteArray("[s]\nk=\"") + QByteArray(StateFile::MAX_FILE_BYTES, 'x') + "\"\n";
    }
    void malformed_text_reads_as_nothing()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!StateFile::parse(text));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.cfg"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        StateFile file;
        // Gives the object something to lose: a failed load must leave it empty and not with its
        // old values.
        file.set_value(QStringLiteral("old"), QStringLiteral("k"), 1);
        QVERIFY(!file.load(path));
        QVERIFY(file.empty());
    }

    // A record's whole numbers come back exactly, also beyond what a real holds.
    void records_keep_64_bit_integers()
    {
        // This is 2^62 + 1. A double keeps 53 significant bits and would round it to 2^62, so the
        // lost 1 would show up in the comparison below.
        const qint64 big = (qint64(1) << 62) + 1;
        StateFile file;
        file.set_value(QStringLiteral("s"), QStringLiteral("k"), QVariantMap{{QStringLiteral("id"), big}});
        const auto back = StateFile::parse(file.to_text());
        QVERIFY(back);
        const QVariant id = back->value(QStringLiteral("s"), QStringLiteral("k")).toMap().value(QStringLiteral("id"));
        QCOMPARE(id.typeId(), QMetaType::LongLong);
        QCOMPARE(id.toLongLong(), big);
    }

    // A name the file could not read back is never saved: the file on disk
    // keeps its last readable contents instead of becoming one that loads as empty.
    void names_that_cannot_be_read_back_are_not_saved_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::newRow("section with a space") << QStringLiteral("beta test") << QStringLiteral("version");
        // Written as it stands, this name would give the lines "[a]", "b=1" and "[c]", which read
        // back as two other sections.
        QTest::newRow("section with a line break") << QStringLiteral("a]\nb=1\n[c") << QStringLiteral("k");
        // A line such as "a=b=1" would be split at the first equals sign, giving a different key.
        QTest::newRow("key with equals") << QStringLiteral("s") << QStringLiteral("a=b");
        QTest::newRow("empty key") << QStringLiteral("s") << QString();
        QTest::newRow("non-ASCII section") << QStringLiteral("fr\u00fch") << QStringLiteral("k");
    }
    void names_that_cannot_be_read_back_are_not_saved()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.cfg"));
        StateFile file;
        file.set_value(QStringLiteral("stable"), QStringLiteral("version"), QStringLiteral("1.0"));
        QVERIFY(file.save(path));
        // set_value takes the name without complaint; the refusal comes from save, which must
        // leave the file from the first save in place.
        file.set_value(section, key, 1);
        QVERIFY(!file.save(path));
        StateFile back;
        QVERIFY(back.load(path));
        QCOMPARE(back.value(QStringLiteral("stable"), QStringLiteral("version")).toString(), QStringLiteral("1.0"));
    }

    void comments_and_blank_lines_are_skipped()
    {
        // Both ; and # start a comment line, and blanks around the equals sign are not part of the
        // key or the value.
        const auto file = StateFile::parse("; written by hand\n\n[overlay]\n# note\nversion = \"1.0.2\"\n");
        QVERIFY(file);
        QCOMPARE(file->value(QStringLiteral("overlay"), QStringLiteral("version")).toString(), QStringLiteral("1.0.2"));
        // A file saved by an editor that starts it with a byte order mark.
        const auto marked = StateFile::parse("\xef\xbb\xbf[launcher]\nslide_seconds=4.0\n");
        QVERIFY(marked);
        QCOMPARE(marked->value(QStringLiteral("launcher"), QStringLiteral("slide_seconds")).toDouble(), 4.0);
    }

    void keys_keep_the_order_of_the_file()
    {
        // Zeta comes twice: the later value "d" wins, but the key stays at the place where it was
        // first seen.
        auto file = StateFile::parse("[autoload]\nZeta=\"a\"\nAlpha=\"b\"\nMid=\"c\"\nZeta=\"d\"\n");
        QVERIFY(file);
        const QString section = QStringLiteral("autoload");
        QCOMPARE(file->keys_in_order(section),
                 (QStringList{QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("Mid")}));
        QCOMPARE(file->value(section, QStringLiteral("Zeta")).toString(), QStringLiteral("d"));
        // Erasing forgets the place as well, so setting Alpha again puts it at the end, after Mid.
        file->erase_key(section, QStringLiteral("Alpha"));
        file->set_value(section, QStringLiteral("Alpha"), 1);
        QCOMPARE(file->keys_in_order(section),
                 (QStringList{QStringLiteral("Zeta"), QStringLiteral("Mid"), QStringLiteral("Alpha")}));
        file->erase_section(section);
        QCOMPARE(file->keys_in_order(section), QStringList());
    }

    void save_creates_the_folder_and_replaces_the_file()
    {
        QTemporaryDir dir;
        // The temporary folder starts out empty, so save has to create launcher before it can
        // write the file.
        const QString path = dir.filePath(QStringLiteral("launcher/overlay.cfg"));
        StateFile file;
        file.set_value(QStringLiteral("overlay"), QStringLiteral("attempts"), 1);
        QVERIFY(file.save(path));
        file.set_value(QStringLiteral("overlay"), QStringLiteral("attempts"), 2);
        QVERIFY(file.save(path));
        StateFile back;
        QVERIFY(back.load(path));
        QCOMPARE(back.value(QStringLiteral("overlay"), QStringLiteral("attempts")).toLongLong(), 2);
    }

    // A write that fails part-way (a full disk) is reported, and the file
    // keeps its last whole save.
    void failed_write_keeps_the_previous_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.cfg"));
        StateFile file;
        file.set_value(QStringLiteral("s"), QStringLiteral("value"), QStringLiteral("first"));
        QVERIFY(file.save(path));
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray saved = before.readAll();
        before.close();

        // The first save was a few bytes long, while this value alone is 4096 characters and
        // cannot fit under the limit of 64 set below.
        file.set_value(QStringLiteral("s"), QStringLiteral("value"), QString(4096, QLatin1Char('x')));
        {
            // Held in a block of its own so that the limit covers just this one save and not the
            // reading that follows.
            const test_support::FileSizeLimit full(64);
            QVERIFY(!file.save(path));
        }
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), saved);
        // A failed save must not leave a half-written second file beside the real one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("state.cfg")});
    }

    // A child process saves big files in a loop and is killed mid-way; the
    // file on disk must always be one whole save or the other.
    void killed_mid_save_never_leaves_a_torn_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.cfg"));
        // The path is the same in each round, so from the second round on the child starts by
        // replacing a file that an earlier, killed child left behind.
        for (int round = 0; round < 5; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-loop"), path});
            QVERIFY(child.waitForStarted());
            // Without this wait the kill could come before any file exists, and the load below
            // would fail for a reason that has nothing to do with tearing.
            QVERIFY(child.waitForReadyRead(10000)); // first save done
            child.kill();
            child.waitForFinished();
            StateFile file;
            QVERIFY2(file.load(path), "the state file is torn");
            const QString filler = file.value(QStringLiteral("s"), QStringLiteral("filler")).toString();
            // Checks that the size is 1048576 characters; the next line then asks for a single
            // letter throughout, since a mix of a and b would mean two saves ended up in one file.
            QCOMPARE(filler.size(), 1 << 20);
            QVERIFY(filler == QString(1 << 20, QLatin1Char('a')) || filler == QString(1 << 20, QLatin1Char('b')));
        }
    }
};

// The child's side of the kill test; it never returns and runs until the parent kills it. Even
// rounds save all a and odd rounds all b, so two saves in a row always differ. Should the very
// first save fail, "saved" is never printed and the parent's wait runs out after ten seconds.
static int save_loop(const QString& path)
{
    for (int i = 0;; ++i) {
        StateFile file;
        file.set_value(QStringLiteral("s"), QStringLiteral("filler"),
                       QString(1 << 20, i % 2 ? QLatin1Char('b') : QLatin1Char('a')));
        // The loop is killed while it saves; each save is whole or not at all.
        if (!file.save(path))
            continue;
        if (i == 0) {
            fputs("saved\n", stdout);
            // Standard output to a pipe is buffered in blocks, so without the flush the short line
            // would stay in this process and the parent would not see it.
            fflush(stdout);
        }
    }
}

// Serves both as the test program and as the child that the kill test starts. The --save-loop form
// is checked before Qt Test sees the arguments, because qExec would take them for options or test
// names of its own.
int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QCoreApplication app(argc, argv);
        return save_loop(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestStateFile test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_state_file.moc"

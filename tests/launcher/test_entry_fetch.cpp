// Entries taken from an archive's stored bytes, as a range request gives
// them: the listing the server makes points at the right bytes, an entry is
// taken only when it unpacks to exactly what the manifest lists, and the
// ranges asked for cover the entries with touching spans joined.
#include "launcher/entry_fetch.h"

#include "core/manifest_maker.h"
#include "runtime/crypto.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

namespace {

// One entry of the test archive: the name it gets, its bytes before packing, and whether it is
// deflated or stored as it is.
struct Content {
    QString name;
    QByteArray bytes;
    bool deflate;
};

// Built once and kept for the whole run. Two of the entries hold random bytes, so a list made anew
// per call would no longer match what _archive() packed. The order matters too: the refusal test
// picks entry 0 as the stored one, 1 as the large deflated one and 3 as another deflated one.
QList<Content> _contents()
{
    static const QList<Content> contents{
        {QStringLiteral("bin/game"), QByteArray("program"), false},
        {QStringLiteral("data/world.txt"), QByteArray(200000, 'w') + runtime::crypto::random_bytes(5000), true},
        {QStringLiteral("data/empty"), QByteArray(), true},
        {QStringLiteral("data/noise.bin"), runtime::crypto::random_bytes(30000), true}};
    return contents;
}

// The archive as bytes, with the server's listing of it.
QByteArray _archive(const QString& path, manifest::Manifest& listing)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const QList<Content>& contents = _contents();
    for (const Content& c : contents) {
        // libzip does not copy this buffer and reads it when the archive is closed; the 0 tells it
        // not to free it. The bytes must live until zip_close(), which the static list ensures.
        zip_source_t* source = zip_source_buffer(archive, c.bytes.constData(), zip_uint64_t(c.bytes.size()), 0);
        const QByteArray name = c.name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), c.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // Closing is what writes the file, so the listing and the bytes can be taken only after it.
    if (zip_close(archive) != 0)
        qFatal("zip_close failed");
    QString why;
    const auto listed = server::manifest_maker::list(path, why);
    if (!listed)
        qFatal("not listed: %s", qPrintable(why));
    listing = *listed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("unreadable");
    return file.readAll();
}

// Sets just the two fields the range tests need; the rest of the entry keeps its defaults.
manifest::Entry _entry(qint64 data, qint64 stored)
{
    manifest::Entry entry;
    entry.data_offset = data;
    entry.stored_size = stored;
    return entry;
}

} // namespace

class TestEntryFetch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entries_unpack_from_their_listed_bytes()
    {
        QTemporaryDir dir;
        manifest::Manifest listing;
        const QByteArray zip = _archive(dir.filePath(QStringLiteral("build.zip")), listing);
        // The listing keeps the archive's order, so the loop can pair entry i with content i.
        QCOMPARE(listing.entries.size(), _contents().size());
        for (qsizetype i = 0; i < listing.entries.size(); ++i) {
            const manifest::Entry& entry = listing.entries.at(i);
            const QByteArray stored = zip.mid(entry.data_offset, entry.stored_size);
            // For the empty entry this must be an optional holding an empty array, which differs
            // from the nullopt of a refusal.
            QCOMPARE(entry_fetch::unpack(stored, entry), std::optional<QByteArray>(_contents().at(i).bytes));
        }
    }

    void bytes_that_are_not_the_listed_file_are_refused_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("a stored byte changed") << 0;
        QTest::newRow("cut short") << 1;
        QTest::newRow("another entry's bytes") << 2;
        QTest::newRow("a digest that differs") << 3;
        QTest::newRow("unpacks past the listed size") << 4;
        QTest::newRow("a stored entry's byte changed") << 5;
        QTest::newRow("a listed size far past what the bytes hold") << 6;
    }

    void bytes_that_are_not_the_listed_file_are_refused()
    {
        QFETCH(int, how);
        QTemporaryDir dir;
        manifest::Manifest listing;
        const QByteArray zip = _archive(dir.filePath(QStringLiteral("build.zip")), listing);
        // Case 5 needs the stored entry, where a changed byte breaks no deflate stream; the other
        // cases start from the 205000-byte deflated one.
        manifest::Entry entry = listing.entries.at(how == 5 ? 0 : 1);
        QByteArray stored = zip.mid(entry.data_offset, entry.stored_size);
        switch (how) {
        case 0:
            // Flipping one bit is sure to change the byte, whatever value it had.
            stored[stored.size() / 2] = char(stored[stored.size() / 2] ^ 0x20);
            break;
        case 1:
            stored.chop(10);
            // The listed stored size shrinks as well, so the two lengths still agree and the
            // refusal has to come from the cut stream.
            entry.stored_size -= 10;
            break;
        case 2: {
            // A sound deflate stream of the wrong file: it unpacks to 30000 bytes where the entry
            // lists 205000.
            const manifest::Entry& other = listing.entries.at(3);
            stored = zip.mid(other.data_offset, other.stored_size);
            entry.stored_size = other.stored_size;
            break;
        }
        case 3:
            // The length of a SHA-256 digest in hex, so the value is refused and not its form.
            entry.sha256 = QByteArray(64, '0');
            break;
        case 4:
            // A manifest that understates the size: inflation stops there.
            entry.size = 1000;
            break;
        case 5:
            // "program" becomes "Program": the size still fits and only the digest can tell.
            stored[0] = 'P';
            break;
        case 6:
            // The bytes inflate to 205000, so the stated size is never reached.
            entry.size = 4000000000;
            break;
        }
        QCOMPARE(entry_fetch::unpack(stored, entry), std::nullopt);
    }

    void ranges_data()
    {
        QTest::addColumn<QList<manifest::Entry>>("entries");
        QTest::addColumn<QByteArray>("header");
        // HTTP ranges name their last byte: 50 bytes from 100 end at 100 + 50 - 1 = 149.
        QTest::newRow("one") << QList{_entry(100, 50)} << QByteArray("bytes=100-149");
        QTest::newRow("apart, in archive order")
            << QList{_entry(500, 10), _entry(100, 50)} << QByteArray("bytes=100-149,500-509");
        // The first span ends before byte 150, where the second starts, so one range of 60 bytes
        // covers both.
        QTest::newRow("touching spans joined")
            << QList{_entry(100, 50), _entry(150, 10)} << QByteArray("bytes=100-159");
        // Byte 150 belongs to neither entry, so the spans stay apart.
        QTest::newRow("a one-byte gap kept")
            << QList{_entry(100, 50), _entry(151, 10)} << QByteArray("bytes=100-149,151-160");
        // A range with an inclusive end cannot stand for zero bytes: it would read 100-99.
        QTest::newRow("empty entries ask for nothing")
            << QList{_entry(100, 0), _entry(200, 5)} << QByteArray("bytes=200-204");
    }

    void ranges()
    {
        QFETCH(QList<manifest::Entry>, entries);
        QTEST(entry_fetch::range_header(entries), "header");
    }
};

QTEST_GUILESS_MAIN(TestEntryFetch)
#include "test_entry_fetch.moc"

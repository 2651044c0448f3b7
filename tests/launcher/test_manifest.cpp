// A build's signed manifest as the launcher reads it: the signature must hold
// before the body is looked at, and a signed body must still describe the
// ticket's build with paths that stay in the install folder.
#include "launcher/manifest.h"

#include "runtime/crypto.h"
#include "support/signing_key.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

using manifest::Problem;

namespace {

// The digest is shared by _body() and _build(), so an unchanged body agrees with the ticket.
// Changing it in only one of them would turn the good rows into other_build.
const QByteArray ARCHIVE_SHA = QByteArray(64, 'a');

// With the default offset the header sits at 60 and the ten data bytes run from 100 to 110, well
// inside the 5000-byte archive. Method 0 goes with equal size and stored values. A row that
// changes one field therefore breaks one thing on purpose.
QJsonObject _entry(const QString& path, qint64 data = 100)
{
    return {{QStringLiteral("path"), path},
            {QStringLiteral("size"), 10},
            {QStringLiteral("sha256"), QString(64, u'b')},
            {QStringLiteral("header"), double(data - 40)},
            {QStringLiteral("data"), double(data)},
            {QStringLiteral("stored"), 10},
            {QStringLiteral("method"), 0}};
}

// Every field that _build() also holds has the same value here, and the two entries have different
// paths and separate data ranges (100 to 110 and 200 to 210). The blank in the second path shows
// that such names are allowed.
QJsonObject _body()
{
    return {{QStringLiteral("channel"), QStringLiteral("stable")},
            {QStringLiteral("version"), QStringLiteral("1.2.0")},
            {QStringLiteral("file"), QStringLiteral("game.zip")},
            {QStringLiteral("size"), 5000},
            {QStringLiteral("sha256"), QString::fromLatin1(ARCHIVE_SHA)},
            {QStringLiteral("entries"),
             QJsonArray{_entry(QStringLiteral("bin/game")), _entry(QStringLiteral("data/a b.txt"), 200)}}};
}

// The signature is made over signed_message(body), while the envelope carries the body itself.
// Signing the bare body instead gives a bad signature, as case 5 of signatures() shows.
QByteArray _signed(const QByteArray& body, const QByteArray& pem)
{
    const auto signature = runtime::crypto::ed25519_sign(runtime::build_manifest::signed_message(body), pem);
    return runtime::build_manifest::envelope(body, signature.value());
}

// A signature covers exact bytes, so the JSON is turned into text once and that same array is both
// signed and put in the envelope.
QByteArray _compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What the launcher expects from its ticket: channel, version, archive size and archive digest.
// The other_build rows each change one of these four in the body and leave this side alone.
manifest::Build _build()
{
    return {QStringLiteral("stable"), QStringLiteral("1.2.0"), 5000, ARCHIVE_SHA};
}

using Change = std::function<void(QJsonObject&)>;

// Gives back a change for the first entry only, so the second entry can still be checked for its
// original values. The key is captured as a pointer and must outlive the returned function; string
// literals do.
Change _entry_change(const char* key, const QJsonValue& value)
{
    return [key, value](QJsonObject& body) {
        // The JSON getters return copies, so the edited object has to be put back into the array
        // and the array back into the body. Without both steps the change would be lost and the
        // row would test an untouched manifest.
        QJsonArray entries = body.value(QStringLiteral("entries")).toArray();
        QJsonObject first = entries.at(0).toObject();
        first.insert(QLatin1String(key), value);
        entries.replace(0, first);
        body.insert(QStringLiteral("entries"), entries);
    };
}

} // namespace

// A test table can only hold types known to the meta-type system. The macro specialises a template
// and so has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Change)

class TestManifest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each change is made before signing, so the signature always holds here and a refusal must
    // come from the content. Paths that leave or misuse the install folder give unsafe_path,
    // fields that make no sense give malformed, and a sound body for something else gives
    // other_build.
    void bodies_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<Problem>("problem");
        const auto path = [](const char* p) { return _entry_change("path", QString::fromUtf8(p)); };
        QTest::newRow("as made") << Change([](QJsonObject&) {}) << Problem::none;
        QTest::newRow("climbs out") << path("../../.bashrc") << Problem::unsafe_path;
        // The first ".." only cancels "bin" and the second one leaves the folder, so looking at
        // the start of the path is not enough.
        QTest::newRow("climbs out deeper") << path("bin/../../x") << Problem::unsafe_path;
        QTest::newRow("absolute") << path("/etc/passwd") << Problem::unsafe_path;
        QTest::newRow("drive") << path("C:/game.exe") << Problem::unsafe_path;
        QTest::newRow("backslash") << path("bin\\..\\..\\x") << Problem::unsafe_path;
        QTest::newRow("a folder") << path("bin/") << Problem::unsafe_path;
        QTest::newRow("empty path") << path("") << Problem::unsafe_path;
        // An entry with this name would land on the manifest that is kept in the install folder,
        // so the name is refused though it climbs nowhere.
        QTest::newRow("the kept manifest's own name") << path(".velmora-build-manifest") << Problem::unsafe_path;
        // The path is harmless apart from its length, so only a length limit can refuse it.
        QTest::newRow("too long a path") << _entry_change("path", QString(2000, u'a')) << Problem::unsafe_path;
        QTest::newRow("negative size") << _entry_change("size", -1) << Problem::malformed;
        QTest::newRow("fractional size") << _entry_change("size", 1.5) << Problem::malformed;
        // 1e300 counts as a whole number in a double, so a test for fractions does not catch it.
        // Past 2^53 a double can no longer tell neighbouring whole numbers apart.
        QTest::newRow("size past exact numbers") << _entry_change("size", 1e300) << Problem::malformed;
        QTest::newRow("size as text") << _entry_change("size", QStringLiteral("10")) << Problem::malformed;
        QTest::newRow("short digest") << _entry_change("sha256", QStringLiteral("abc")) << Problem::malformed;
        // The length is right and the digits are valid hex; only the case is wrong. Digests are
        // compared as text, so one spelling has to be agreed on.
        QTest::newRow("upper-case digest") << _entry_change("sha256", QString(64, u'B')) << Problem::malformed;
        // 4995 plus the ten stored bytes ends at 5005, five past the archive's 5000. The start
        // alone would still look fine.
        QTest::newRow("data past the archive") << _entry_change("data", 4995) << Problem::malformed;
        // The data stays at 100 while its header moves to 150, which puts the two in the wrong
        // order.
        QTest::newRow("data before its header") << _entry_change("header", 150) << Problem::malformed;
        QTest::newRow("unknown method") << _entry_change("method", 12) << Problem::malformed;
        // Method 0 keeps the bytes as they are, so 9 stored bytes cannot make a file of 10. The
        // next row shows that with method 8 the two numbers may differ.
        QTest::newRow("stored of another size") << _entry_change("stored", 9) << Problem::malformed;
        // The second change reads the entry that the first one wrote back, so the entry ends with
        // both method 8 and 7 stored bytes.
        QTest::newRow("deflated of another size") << Change([](QJsonObject& body) {
            _entry_change("method", 8)(body);
            _entry_change("stored", 7)(body);
        }) << Problem::none;
        // The added entry has its own data at 300 and overlaps nothing, so the repeated path is
        // the only reason to refuse it.
        QTest::newRow("a path twice") << Change([](QJsonObject& body) {
            QJsonArray entries = body.value(QStringLiteral("entries")).toArray();
            entries.append(_entry(QStringLiteral("bin/game"), 300));
            body.insert(QStringLiteral("entries"), entries);
        }) << Problem::malformed;
        QTest::newRow("entry not an object")
            << Change([](QJsonObject& body) { body.insert(QStringLiteral("entries"), QJsonArray{7}); })
            << Problem::malformed;
        QTest::newRow("no entries") << Change([](QJsonObject& body) { body.remove(QStringLiteral("entries")); })
                                    << Problem::malformed;
        // A genuine manifest of an earlier version is still properly signed, so the signature
        // alone cannot stop it from being used for this ticket.
        QTest::newRow("an older version")
            << Change([](QJsonObject& body) { body.insert(QStringLiteral("version"), QStringLiteral("1.1.0")); })
            << Problem::other_build;
        QTest::newRow("another channel") << Change([](QJsonObject& body) {
            body.insert(QStringLiteral("channel"), QStringLiteral("early"));
        }) << Problem::other_build;
        QTest::newRow("another archive") << Change([](QJsonObject& body) {
            body.insert(QStringLiteral("sha256"), QString(64, u'c'));
        }) << Problem::other_build;
        QTest::newRow("another archive size")
            << Change([](QJsonObject& body) { body.insert(QStringLiteral("size"), 5001); }) << Problem::other_build;
    }

    // Makes a new key for each row, changes the body, signs it and reads it back against the
    // unchanged _build().
    void bodies()
    {
        QFETCH(Change, change);
        QFETCH(Problem, problem);
        const test_support::SigningKey key = test_support::new_signing_key();
        QJsonObject body = _body();
        change(body);
        const manifest::Reading reading = manifest::read(_signed(_compact(body), key.private_pem), key.public_raw,
                                                         _build());
        QCOMPARE(reading.problem, problem);
        // The good rows change at most the first entry's method and stored size, so the path and
        // offset of the second and the digest of the first must come through as _entry() made
        // them.
        if (problem == Problem::none) {
            QCOMPARE(reading.manifest.entries.size(), 2);
            QCOMPARE(reading.manifest.entries.at(1).path, QStringLiteral("data/a b.txt"));
            QCOMPARE(reading.manifest.entries.at(1).data_offset, 200);
            QCOMPARE(reading.manifest.entries.at(0).sha256, QByteArray(64, 'b'));
        } else {
            // A refused manifest hands out no entries, so a caller that overlooks the problem has
            // nothing to install from. Each problem in the table must also have a sentence to
            // show.
            QVERIFY(reading.manifest.entries.isEmpty());
            QVERIFY(!manifest::sentence(problem).isEmpty());
        }
    }

    // The numbers in "how" are the case labels in signatures(); a new row needs a case of the same
    // number, or it would test the untouched manifest.
    void signatures_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<Problem>("problem");
        QTest::newRow("another key") << 0 << Problem::bad_signature;
        QTest::newRow("a byte of the body changed") << 1 << Problem::bad_signature;
        QTest::newRow("a byte appended") << 2 << Problem::bad_signature;
        QTest::newRow("no envelope") << 3 << Problem::not_a_manifest;
        QTest::newRow("cut inside the signature") << 4 << Problem::not_a_manifest;
        QTest::newRow("the body signed without the manifest prefix") << 5 << Problem::bad_signature;
    }

    void signatures()
    {
        QFETCH(int, how);
        QFETCH(Problem, problem);
        const test_support::SigningKey key = test_support::new_signing_key();
        const test_support::SigningKey other = test_support::new_signing_key();
        const QByteArray body = _compact(_body());
        QByteArray bytes = _signed(body, key.private_pem);
        switch (how) {
        case 0:
            bytes = _signed(body, other.private_pem);
            break;
        case 1:
            // Offset 4 is the last digit of the version, so the body becomes 1.2.1 and stays valid
            // JSON of the same length. Only the signature can tell the difference.
            bytes[bytes.indexOf("1.2.0") + 4] = '1';
            break;
        case 2:
            // A blank after the closing brace would not trouble a JSON parser, so this row holds
            // only if the signature covers everything up to the last byte.
            bytes.append(' ');
            break;
        case 3:
            bytes = body;
            break;
        case 4:
            // An Ed25519 signature is 64 bytes long, so the 40 bytes left cannot hold a complete
            // one. That is a broken envelope and not a wrong signature.
            bytes.truncate(40);
            break;
        case 5: {
            // Signed as a message other than a manifest's with the right key.
            const auto signature = runtime::crypto::ed25519_sign(body, key.private_pem);
            bytes = runtime::build_manifest::envelope(body, signature.value());
            break;
        }
        }
        const manifest::Reading reading = manifest::read(bytes, key.public_raw, _build());
        QCOMPARE(reading.problem, problem);
        QVERIFY(reading.manifest.entries.isEmpty());
    }
};

// Bytes and JSON need no window, so the test runs without a display. The moc include below must
// stay because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestManifest)
#include "test_manifest.moc"

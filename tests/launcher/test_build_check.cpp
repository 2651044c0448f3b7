// An installed build's files against its signed manifest: exactly the files
// that are missing or hold other bytes are named, and a kept manifest is
// read back only for the build of the folder it lies in.
#include "launcher/build_check.h"

#include "runtime/crypto.h"
#include "support/signing_key.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Order matters here: damage results are compared as lists, so the expected names below follow
// this order, with data/world.txt before data/empty. The sizes are 13, 4000, 0 and 7 bytes, which
// keeps an empty file among the cases.
const QList<QPair<QString, QByteArray>> FILES{{QStringLiteral("bin/game"), QByteArray("program bytes")},
                                              {QStringLiteral("data/world.txt"), QByteArray(4000, 'w')},
                                              {QStringLiteral("data/empty"), QByteArray()},
                                              {QStringLiteral("readme.txt"), QByteArray("read me")}};

// Entry sizes and digests are computed from FILES, the same bytes damaged_files writes to disk, so
// an untouched folder has to match. Changing FILES changes both sides together.
manifest::Manifest _manifest()
{
    manifest::Manifest m;
    m.channel = QStringLiteral("stable");
    m.version = QStringLiteral("1.2.0");
    m.size = 100000;
    m.sha256 = QByteArray(64, 'a');
    for (const auto& [path, bytes] : FILES) {
        runtime::crypto::Sha256 hash;
        hash.add(bytes);
        manifest::Entry entry;
        entry.path = path;
        entry.size = bytes.size();
        entry.sha256 = hash.hex_digest();
        entry.header_offset = 0;
        entry.data_offset = 10;
        entry.stored_size = bytes.size();
        m.entries.append(entry);
    }
    return m;
}

// Creates the parent folders first. Opening with WriteOnly truncates, so writing "read" over "read
// me" leaves 4 bytes, not 7. A failed write aborts the run, since a half-built folder would make
// the comparison meaningless.
void _write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

using Damage = std::function<void(const QString& folder)>;

} // namespace

// Lets QTest carry the callable through addColumn and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Damage)

class TestBuildCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void damaged_files_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("as installed") << Damage([](const QString&) {}) << QStringList();
        QTest::newRow("a file removed") << Damage([](const QString& f) {
            QFile::remove(f + QStringLiteral("/bin/game"));
        }) << QStringList{QStringLiteral("bin/game")};
        // The length stays 4000 and only index 1999 differs, so comparing sizes cannot find this
        // one; the content has to be checked.
        QTest::newRow("a byte changed, same size") << Damage([](const QString& f) {
            QByteArray bytes(4000, 'w');
            bytes[1999] = 'x';
            _write(f + QStringLiteral("/data/world.txt"), bytes);
        }) << QStringList{QStringLiteral("data/world.txt")};
        QTest::newRow("cut short") << Damage([](const QString& f) {
            _write(f + QStringLiteral("/readme.txt"), "read");
        }) << QStringList{QStringLiteral("readme.txt")};
        QTest::newRow("grown") << Damage([](const QString& f) { _write(f + QStringLiteral("/data/empty"), "x"); })
                               << QStringList{QStringLiteral("data/empty")};
        // The path still exists afterwards, but as a directory, so a bare existence test would
        // miss it.
        QTest::newRow("a folder in a file's place") << Damage([](const QString& f) {
            QFile::remove(f + QStringLiteral("/readme.txt"));
            QDir().mkpath(f + QStringLiteral("/readme.txt"));
        }) << QStringList{QStringLiteral("readme.txt")};
        // "program byteZ" is 13 bytes like the original, so this row mixes a same-size change with
        // two missing files, one of them empty. All three must be named, in FILES order.
        QTest::newRow("its folder gone, and another file changed") << Damage([](const QString& f) {
            QDir(f + QStringLiteral("/data")).removeRecursively();
            _write(f + QStringLiteral("/bin/game"), "program byteZ");
        }) << QStringList{QStringLiteral("bin/game"), QStringLiteral("data/world.txt"), QStringLiteral("data/empty")};
        QTest::newRow("an unlisted file added")
            << Damage([](const QString& f) { _write(f + QStringLiteral("/extra"), "x"); }) << QStringList();
    }

    void damaged_files()
    {
        QFETCH(Damage, damage);
        QFETCH(QStringList, named);
        // A new folder for each row keeps one row's damage from reaching the next.
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("stable/1.2.0"));
        for (const auto& [path, bytes] : FILES)
            _write(folder + u'/' + path, bytes);
        damage(folder);
        QStringList found;
        for (const manifest::Entry& entry : build_check::damaged(folder, _manifest()))
            found << entry.path;
        // Compares order as well as content, so a duplicate or a reordered name fails too.
        QCOMPARE(found, named);
    }

    void a_kept_manifest_holds_only_for_its_own_folder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("valid");
        // The manifest says stable and 1.2.0. Each refused row changes just one of the two, so
        // both parts of the folder path are tested separately.
        QTest::newRow("its build") << QStringLiteral("stable/1.2.0") << true;
        QTest::newRow("another version's folder") << QStringLiteral("stable/1.1.0") << false;
        QTest::newRow("another channel's folder") << QStringLiteral("early/1.2.0") << false;
    }

    void a_kept_manifest_holds_only_for_its_own_folder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, valid);
        QTemporaryDir root;
        const test_support::SigningKey key = test_support::new_signing_key();
        const QByteArray body = runtime::build_manifest::body_of(_manifest());
        // The signature covers signed_message(body), not the bare body, and is made with the key
        // whose public half is passed to kept. Every row is therefore properly signed, and only
        // the folder can cause a refusal.
        const QByteArray bytes = runtime::build_manifest::envelope(
            body,
            runtime::crypto::ed25519_sign(runtime::build_manifest::signed_message(body), key.private_pem).value());
        const QString path = root.filePath(folder);
        QVERIFY(QDir().mkpath(path));
        // Before anything is stored the state is none, which is distinct from refused.
        QCOMPARE(build_check::kept(path, key.public_raw).state, build_check::Kept::State::none);
        // Storing succeeds even in the wrong folder; the mismatch shows up on reading back.
        QVERIFY(build_check::keep(path, bytes));
        const build_check::Kept kept = build_check::kept(path, key.public_raw);
        QCOMPARE(kept.state, valid ? build_check::Kept::State::valid : build_check::Kept::State::refused);
        // A refused manifest exposes no entries: 4 when valid, otherwise 0.
        QCOMPARE(kept.manifest.entries.size(), valid ? FILES.size() : 0);
        // The sentence is empty exactly when the manifest is valid, so a refusal must bring some
        // text.
        QCOMPARE(kept.sentence.isEmpty(), valid);
    }
};

QTEST_GUILESS_MAIN(TestBuildCheck)
#include "test_build_check.moc"

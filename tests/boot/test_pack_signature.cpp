// Signed packs: what velmora-pack signs, and what verifies.

#include "pack_builder.h"

#include "runtime/pack_signature.h"
#include "runtime/resources.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using runtime::pack_signature::Verdict;

Q_DECLARE_METATYPE(Verdict)

namespace {

QByteArray _read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void _write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// How a signed pack is spoilt before it is checked.
enum class Damage { none, entry_byte, directory_byte, appended, comment_cut, comment_byte, key_byte };

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestPackSignature : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _key;
    QString _other_key;
    QByteArray _public;
    QByteArray _other_public;

    QString _pack(const QString& name, const QByteArray& comment = {})
    {
        const QString path = _dir.filePath(name);
        const QString error = pack_builder::write_pack(
            path, {{QStringLiteral("launcher/version"), "1.0.2\n", {}},
                   {QStringLiteral("launcher/big.bin"), QByteArray(300000, 'x'), {}}});
        if (!error.isEmpty())
            qFatal("%s", qPrintable(error));
        if (!comment.isEmpty()) {
            // An archive comment another tool left on the pack.
            QByteArray bytes = _read(path);
            bytes[bytes.size() - 2] = char(comment.size());
            _write(path, bytes + comment);
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _key = _dir.filePath(QStringLiteral("studio.pem"));
        _other_key = _dir.filePath(QStringLiteral("other.pem"));
        QString hex;
        QCOMPARE(pack_builder::new_signing_key(_key, &hex), QString());
        _public = QByteArray::fromHex(hex.toLatin1());
        QCOMPARE(pack_builder::new_signing_key(_other_key, &hex), QString());
        _other_public = QByteArray::fromHex(hex.toLatin1());
        QCOMPARE(_public.size(), 32);
        QVERIFY(_public != _other_public);
        QCOMPARE(QFile::permissions(_key) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void verdicts_data()
    {
        QTest::addColumn<bool>("sign");
        QTest::addColumn<bool>("by_other_key");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("valid") << true << false << Damage::none << Verdict::valid;
        QTest::newRow("none") << false << false << Damage::none << Verdict::unsigned_pack;
        QTest::newRow("another key") << true << true << Damage::none << Verdict::bad_signature;
        QTest::newRow("bad: an entry's byte") << true << false << Damage::entry_byte << Verdict::bad_signature;
        QTest::newRow("bad: a directory byte") << true << false << Damage::directory_byte << Verdict::bad_signature;
        QTest::newRow("bad: a byte of the signature")
            << true << false << Damage::comment_byte << Verdict::bad_signature;
        QTest::newRow("bad: the public key") << true << false << Damage::key_byte << Verdict::bad_signature;
        QTest::newRow("bytes after the signature") << true << false << Damage::appended << Verdict::unsigned_pack;
        QTest::newRow("signature cut short") << true << false << Damage::comment_cut << Verdict::unsigned_pack;
    }
    void verdicts()
    {
        QFETCH(bool, sign);
        QFETCH(bool, by_other_key);
        QFETCH(Damage, damage);
        QFETCH(Verdict, verdict);
        const QString pack = _pack(QStringLiteral("verdict.pck"));
        if (sign)
            QCOMPARE(pack_builder::sign_pack(pack, by_other_key ? _other_key : _key), QString());
        QByteArray bytes = _read(pack);
        const qsizetype comment_at = bytes.size() - runtime::pack_signature::COMMENT_SIZE;
        switch (damage) {
        case Damage::none:
        case Damage::key_byte:
            break;
        case Damage::entry_byte:
            bytes[200] = char(bytes[200] ^ 1);
            break;
        case Damage::directory_byte:
            bytes[comment_at - runtime::pack_signature::END_RECORD_SIZE - 10] ^= 1;
            break;
        case Damage::appended:
            bytes.append("tail");
            break;
        case Damage::comment_cut:
            bytes.chop(1);
            break;
        case Damage::comment_byte:
            // A different, still well-formed Base64 letter near the end.
            bytes[bytes.size() - 5] = bytes[bytes.size() - 5] == 'A' ? 'B' : 'A';
            break;
        }
        _write(pack, bytes);
        QByteArray key = _public;
        if (damage == Damage::key_byte)
            key[0] = char(key[0] ^ 1);
        QCOMPARE(runtime::pack_signature::verify(pack, key), verdict);
    }

    void unreadable_and_foreign_files()
    {
        QCOMPARE(runtime::pack_signature::verify(_dir.filePath(QStringLiteral("missing.pck")), _public),
                 Verdict::unreadable);
        const QString text = _dir.filePath(QStringLiteral("text.pck"));
        _write(text, "not a zip file at all");
        QCOMPARE(runtime::pack_signature::verify(text, _public), Verdict::unsigned_pack);
        QVERIFY(!pack_builder::sign_pack(text, _key).isEmpty());
        QCOMPARE(_read(text), QByteArray("not a zip file at all"));
    }

    // The signature rides in the archive comment, so a signed pack is still
    // a ZIP the resources mount; a comment another tool left is replaced.
    void a_signed_pack_still_mounts()
    {
        const QString pack = _pack(QStringLiteral("mounted.pck"), "made by another tool");
        QCOMPARE(runtime::pack_signature::verify(pack, _public), Verdict::unsigned_pack);
        QCOMPARE(pack_builder::sign_pack(pack, _key), QString());
        QCOMPARE(runtime::pack_signature::verify(pack, _public), Verdict::valid);
        QVERIFY(!_read(pack).contains("made by another tool"));
        runtime::Resources resources;
        QCOMPARE(resources.mount(pack), QString());
        QCOMPARE(resources.read(QStringLiteral("launcher/version")).value_or("none"), QByteArray("1.0.2\n"));
        QCOMPARE(resources.read(QStringLiteral("launcher/big.bin")).value_or("none"), QByteArray(300000, 'x'));

        // Signing again with another key replaces the signature.
        QCOMPARE(pack_builder::sign_pack(pack, _other_key), QString());
        QCOMPARE(runtime::pack_signature::verify(pack, _public), Verdict::bad_signature);
        QCOMPARE(runtime::pack_signature::verify(pack, _other_public), Verdict::valid);
    }

    void the_tool_signs_and_makes_keys()
    {
        const QString pack = _pack(QStringLiteral("tool.pck"));
        QProcess sign;
        sign.start(QStringLiteral(VELMORA_PACK_EXE), {QStringLiteral("--key"), _key, QStringLiteral("--sign"), pack});
        QVERIFY(sign.waitForFinished(30000));
        QCOMPARE(sign.exitCode(), 0);
        QCOMPARE(runtime::pack_signature::verify(pack, _public), Verdict::valid);

        const QString fresh = _dir.filePath(QStringLiteral("fresh.pem"));
        QProcess make;
        make.start(QStringLiteral(VELMORA_PACK_EXE), {QStringLiteral("--new-key"), fresh});
        QVERIFY(make.waitForFinished(30000));
        QCOMPARE(make.exitCode(), 0);
        const QByteArray printed = make.readAllStandardOutput().trimmed();
        QCOMPARE(printed.size(), 64);
        QCOMPARE(pack_builder::sign_pack(pack, fresh), QString());
        QCOMPARE(runtime::pack_signature::verify(pack, QByteArray::fromHex(printed)), Verdict::valid);

        // A key is never overwritten: the packs signed with it would be orphaned.
        const QByteArray before = _read(fresh);
        QProcess again;
        again.start(QStringLiteral(VELMORA_PACK_EXE), {QStringLiteral("--new-key"), fresh});
        QVERIFY(again.waitForFinished(30000));
        QVERIFY(again.exitCode() != 0);
        QCOMPARE(_read(fresh), before);
    }

    void a_key_that_is_not_ed25519_is_refused()
    {
        const QString pack = _pack(QStringLiteral("refused.pck"));
        const QByteArray unsigned_bytes = _read(pack);
        const QString junk = _dir.filePath(QStringLiteral("junk.pem"));
        _write(junk, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
        QVERIFY(!pack_builder::sign_pack(pack, junk).isEmpty());
        QVERIFY(!pack_builder::sign_pack(pack, _dir.filePath(QStringLiteral("none.pem"))).isEmpty());
        QCOMPARE(_read(pack), unsigned_bytes);
    }
};

QTEST_GUILESS_MAIN(TestPackSignature)
#include "test_pack_signature.moc"

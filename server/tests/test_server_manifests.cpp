// Signed build manifests: the catalogue lists each zip build's entries once
// per change, signs the list with the key the server is given, and the ticket
// links to it; without a key, or for other kinds, tickets are as before.
#include "server_fixture.h"

#include "runtime/build_manifest.h"
#include "runtime/crypto.h"
#include "support/signing_key.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using server_test::Reply;
using server_test::ServerFixture;

namespace {

// `name` is a borrowed pointer and `Content` doesn't keep its text alive. A string literal always
// lasts long enough, but a name built at run time needs its buffer held by the caller until `_zip`
// has returned.
struct Content {
    const char* name;
    QByteArray bytes;
    bool deflate;
};

// A ZIP as a build tool writes it: a folder, a stored and a deflated file.
QByteArray _zip(const QString& path, const QList<Content>& contents)
{
    int error = 0;
    // ZIP_TRUNCATE discards an archive already at this path, so the result holds just the entries
    // added below.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("zip_open failed");
    zip_dir_add(archive, "data", ZIP_FL_ENC_UTF_8);
    for (const Content& c : contents) {
        // The final 0 leaves the buffer owned by `contents`. libzip reads it only in zip_close, so
        // the bytes must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, c.bytes.constData(), zip_uint64_t(c.bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, c.name, source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), c.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // libzip writes the archive to disk here, not as entries are added, so the read back below has
    // to come after it.
    if (zip_close(archive) != 0)
        qFatal("zip_close failed");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the zip was not written");
    return file.readAll();
}

// Made once: the random tail makes each digest its own.
const QList<Content>& _contents()
{
    // Static, so the archive the server reads and the digests the tests compute later use the same
    // random bytes. The second file is 51000 bytes: the run of 'w' shrinks to almost nothing while
    // the 1000 random bytes hardly shrink, so its deflated form is sure to be smaller.
    static const QList<Content> contents{
        {"bin/velmora", QByteArray("#!/bin/sh\necho game\n"), false},
        {"data/world.txt", QByteArray(50000, 'w') + runtime::crypto::random_bytes(1000), true}};
    return contents;
}

QString _sha(const QByteArray& bytes)
{
    runtime::crypto::Sha256 hash;
    hash.add(bytes);
    return QString::fromLatin1(hash.hex_digest());
}

} // namespace

// Apart from the last test, which builds its server directly, the tests get a fresh server from
// `_server` and then a ticket from `_ticket`. Only the key pair and its folder are shared between
// them.
class TestServerManifests : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the key path handed to a server stays valid while that
    // server runs.
    QTemporaryDir _keys;
    // The private half goes to the server through `_key_file`; the public half stays here to
    // verify what the server signs.
    test_support::SigningKey _key = test_support::new_signing_key();

    // Rewrites the same file with the same key on each call. The QFile closes on return, which
    // flushes the key to disk before a server is built with the path.
    QString _key_file()
    {
        const QString path = _keys.filePath(QStringLiteral("manifest.pem"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(_key.private_pem) != _key.private_pem.size())
            qFatal("could not write the test key");
        return path;
    }

    // A server whose early build is the ZIP of `contents`, signing with the
    // test key when `signing`.
    std::unique_ptr<ServerFixture> _server(const QList<Content>& contents, bool signing, QByteArray* zip = nullptr)
    {
        // An empty path is how the server is told that it has no key.
        const QString key = signing ? _key_file() : QString();
        // The callback captures locals by reference, so it has to run inside the fixture's
        // constructor. Callers rely on that too, as they read `zip` as soon as `_server` returns.
        return std::make_unique<ServerFixture>([&](server::Config& config) {
            const QByteArray bytes = _zip(config.catalog_dir + QStringLiteral("/files/velmora-early.zip"), contents);
            if (zip)
                *zip = bytes;
            config.manifest_key_file = key;
        });
    }

    // Signs in anew on each call, then asks for the Linux build of `channel` and returns the
    // reply's JSON object.
    static QJsonObject _ticket(ServerFixture& f, const QString& channel)
    {
        const QString session = f.sign_in(QStringLiteral("Gale"));
        return f
            .post_json(QStringLiteral("/launcher/download"), {{QStringLiteral("session"), session},
                                                              {QStringLiteral("channel"), channel},
                                                              {QStringLiteral("platform"), QStringLiteral("linux")}})
            .object();
    }

private Q_SLOTS:
    void a_zip_ticket_links_a_signed_listing_of_its_entries()
    {
        QByteArray zip;
        const auto f = _server(_contents(), true, &zip);
        const QJsonObject ticket = _ticket(*f, QStringLiteral("early"));
        const QString link = ticket.value(QStringLiteral("manifest")).toString();
        QVERIFY2(link.startsWith(f->url(QStringLiteral("/manifests/velmora-early.zip?"))), qPrintable(link));

        const Reply reply = f->get(link);
        QCOMPARE(reply.code, 200);
        const auto parts = runtime::build_manifest::split(reply.body);
        QVERIFY(parts);
        // The signature covers what `signed_message` makes from the body, not the bare body, so a
        // check over `parts->body` alone is not the same check.
        QVERIFY(runtime::crypto::ed25519_verify(runtime::build_manifest::signed_message(parts->body), parts->signature,
                                                _key.public_raw));
        const QJsonObject body = QJsonDocument::fromJson(parts->body).object();
        QCOMPARE(body.value(QStringLiteral("channel")).toString(), QStringLiteral("early"));
        QCOMPARE(body.value(QStringLiteral("version")).toString(), ticket.value(QStringLiteral("version")).toString());
        // Digest and size here describe the whole archive, tying the listing to the exact file
        // that the ticket offers.
        QCOMPARE(body.value(QStringLiteral("sha256")).toString(), ticket.value(QStringLiteral("sha256")).toString());
        QCOMPARE(body.value(QStringLiteral("size")).toInteger(), zip.size());

        // Folders are not listed; each file's digest is of its unpacked
        // bytes, and its stored bytes lie where the listing says.
        const QJsonArray entries = body.value(QStringLiteral("entries")).toArray();
        // The archive has three entries, but "data" is a folder, so two remain.
        QCOMPARE(entries.size(), 2);
        // Entries are matched by position, so the listing must keep the order in which `_zip`
        // added the files.
        for (int i = 0; i < 2; ++i) {
            const Content content = _contents().at(i);
            const QJsonObject entry = entries.at(i).toObject();
            QCOMPARE(entry.value(QStringLiteral("path")).toString(), QString::fromUtf8(content.name));
            QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), content.bytes.size());
            // These are the ZIP format's own method numbers: 8 is deflate, 0 is stored.
            QCOMPARE(entry.value(QStringLiteral("method")).toInt(), content.deflate ? 8 : 0);
            const qint64 data = entry.value(QStringLiteral("data")).toInteger();
            const qint64 stored = entry.value(QStringLiteral("stored")).toInteger();
            // `header` is the offset of the entry's local header, which opens with these four
            // bytes in the ZIP format; `data` is where the file's bytes begin.
            QCOMPARE(zip.mid(entry.value(QStringLiteral("header")).toInteger(), 4), QByteArray("PK\x03\x04"));
            if (content.deflate) {
                QVERIFY(stored < content.bytes.size());
            } else {
                // For a stored file the slice is the content itself: the script gives 20 bytes at
                // `data`, with `stored` equal to 20.
                QCOMPARE(zip.mid(data, stored), content.bytes);
            }
            QCOMPARE(entry.value(QStringLiteral("sha256")).toString(), _sha(content.bytes));
        }
    }

    void manifest_links_are_signed_apart_from_file_links()
    {
        const auto f = _server(_contents(), true);
        const QJsonObject ticket = _ticket(*f, QStringLiteral("early"));
        const QString link = ticket.value(QStringLiteral("manifest")).toString();
        const QString file_link = ticket.value(QStringLiteral("url")).toString();
        // A manifest link's signature does not open the file, nor the other way round.
        QCOMPARE(f->get(QString(link).replace(QStringLiteral("/manifests/"), QStringLiteral("/files/"))).code, 403);
        QCOMPARE(f->get(QString(file_link).replace(QStringLiteral("/files/"), QStringLiteral("/manifests/"))).code,
                 403);
        QCOMPARE(f->get(link.left(link.size() - 2) + QStringLiteral("00")).code, 403);
        // The clock moves only after the signature checks, so those 403s can't come from expiry.
        // An expired link gives the same code, which is why the message is compared as well.
        f->clock().advance(601, 601);
        const Reply expired = f->get(link);
        QCOMPARE(expired.code, 403);
        QCOMPARE(expired.object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("This download link has expired."));
    }

    // Qt Test pairs this with the test of the same name without `_data` and runs that once per
    // row. An empty `unsafe_name` adds no entry.
    void tickets_without_a_manifest_are_as_before_data()
    {
        QTest::addColumn<bool>("signing");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("unsafe_name");
        QTest::newRow("no key given") << false << QStringLiteral("early") << QString();
        QTest::newRow("an AppImage build") << true << QStringLiteral("stable") << QString();
        // One unsafe name costs the whole build its manifest, even though the other two entries
        // are harmless.
        QTest::newRow("an entry that climbs out") << true << QStringLiteral("early") << QStringLiteral("../evil");
        QTest::newRow("an absolute entry") << true << QStringLiteral("early") << QStringLiteral("/etc/evil");
    }

    void tickets_without_a_manifest_are_as_before()
    {
        QFETCH(bool, signing);
        QFETCH(QString, channel);
        QFETCH(QString, unsafe_name);
        QList<Content> contents = _contents();
        // Holds the bytes that `Content::name` points to, so it must outlive the `_server` call.
        const QByteArray name = unsafe_name.toUtf8();
        if (!unsafe_name.isEmpty())
            contents.append({name.constData(), QByteArray("x"), false});
        const auto f = _server(contents, signing);
        const QJsonObject ticket = _ticket(*f, channel);
        QCOMPARE(ticket.value(QStringLiteral("ok")), QJsonValue(true));
        QVERIFY(!ticket.contains(QStringLiteral("manifest")));
        // The build itself still downloads; only the manifest is left out.
        QCOMPARE(f->get(ticket.value(QStringLiteral("url")).toString()).code, 200);
    }

    void a_key_that_is_not_ed25519_stops_the_start()
    {
        // Checked without a running server: the operator is told at start.
        server::Config config;
        QTemporaryDir data;
        config.data_dir = data.path();
        config.catalog_dir = data.path();
        config.port = 0;
        // The file is never created, so this covers a key that can't be read, which is reported
        // with the same message.
        config.manifest_key_file = data.filePath(QStringLiteral("missing.pem"));
        runtime::FrameClock clock;
        server::Server server(config, clock, QProcessEnvironment());
        QVERIFY(server.start().contains(QStringLiteral("is not an Ed25519 private key")));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestServerManifests)
#include "test_server_manifests.moc"

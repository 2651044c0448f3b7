/*
 * Tests how the launcher arrives at its server address. Built-in addresses are kept as sealed
 * text, which the seal tests send both ways and also feed with broken input made by _seal_raw().
 * The address is then cut to a base and, for the social connection, turned into a socket address;
 * an override comes before a --server= argument, and that before the built-in server. The
 * resolution tests need a runtime::App alive with the wanted arguments, which UserArgs provides.
 * The override is a global, so cleanup() empties it after each test.
 */
#include "launcher/api.h"
#include "launcher/online_servers.h"

#include "runtime/app.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"

#include <QTest>

namespace {

// AES-256 takes a key of exactly 32 bytes. The round-trip test also uses this key to show that
// text sealed under the build's own key does not open with another one.
const QByteArray TEST_KEY = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Sealed text whose plaintext is exactly `plain` (whole blocks), fill bytes
// and all, so broken fills can be made. CBC output is block by block: the
// padded ciphertext cut to the plaintext's length is its encryption.
QString _seal_raw(const QByteArray& plain)
{
    // The IV goes in front of the ciphertext, unencrypted, because unsealing needs it first.
    const QByteArray iv = runtime::crypto::random_bytes(16);
    // For 16 bytes in, the encryption returns 32, the second block being its own fill. Keeping the
    // left 16 drops that block, so the last byte of `plain` is what unseal() will take for the
    // fill length.
    const auto cipher = runtime::crypto::aes256_cbc_encrypt(plain, TEST_KEY, iv);
    return QString::fromLatin1((iv + cipher->left(plain.size())).toBase64());
}

// Runs `check` with these user arguments in effect.
struct UserArgs {
    // The "--" is put in front of the arguments because the launcher looks at those after it;
    // arguments_before_separator_ignored() checks the other side.
    explicit UserArgs(const QStringList& user)
        : clock(runtime::FrameClock::Mode::Manual),
          app(QStringList{QStringLiteral("velmora-launcher"), QStringLiteral("--")} + user, &clock)
    {}
    // The clock must be declared before the app: members are built in this order and the app is
    // given the clock's address. They are destroyed the other way round, so the clock also
    // outlives the app.
    runtime::FrameClock clock;
    runtime::App app;
};

} // namespace

class TestOnlineServers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this after each test function and each data row. A failed QCOMPARE leaves the
    // function early, so clearing the override at the end of a test would let it leak into the
    // next one.
    void cleanup() { api::base_override.clear(); }

    // Index 0 is the only server. One past the end and -1 both give an empty string, so a caller
    // may pass an index without checking it first.
    void list()
    {
        QCOMPARE(online_servers::count(), 1);
        QCOMPARE(online_servers::server_name(0), QStringLiteral("Main"));
        QCOMPARE(online_servers::server_name(1), QString());
        QCOMPARE(online_servers::server_name(-1), QString());
        QCOMPARE(online_servers::address(1), QString());
        QCOMPARE(online_servers::address(-1), QString());
    }

    // The build's default server must unseal to an address the launcher can use.
    void default_server_unseals()
    {
        const QString address = online_servers::address(0);
        QVERIFY(!address.isEmpty());
        // http_base() gives an empty text for a scheme it does not accept, so this also proves
        // that the unsealed text begins with a usable one.
        QVERIFY(!api::http_base(address).isEmpty());
#ifdef VELMORA_DEV_SERVER_DEFAULTS
        // A development build talks to the reference server without --server=.
        QCOMPARE(address, QStringLiteral("http://127.0.0.1:8787"));
#endif
    }

    void key_is_bytewise_xor()
    {
        // Part bytes from 16 up share bits with the mask, which tells xor from or: 0xF0 with 0x13
        // must give 0xE3, where or would give 0xF3.
        const QByteArray mask = QByteArray(32, char(0xF0));
        QByteArray part(32, 0);
        for (int i = 0; i < 32; ++i)
            part[i] = char(i);
        const QByteArray key = online_servers::key_of(mask, part);
        QCOMPARE(key.size(), 32);
        // char may be signed, and 0xF0 would then be a negative number; the casts compare plain
        // byte values.
        for (int i = 0; i < 32; ++i)
            QCOMPARE(quint8(key[i]), quint8(0xF0 ^ i));
        // Halves of 31 and 32 bytes give no key at all, not a shorter one.
        QVERIFY(online_servers::key_of(mask.left(31), part).isEmpty());
    }

    void seal_round_trip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QStringLiteral("wss://play.example:443/ws")
                               << QStringLiteral("wss://play.example:443/ws");
        QTest::newRow("whitespace stripped")
            << QStringLiteral("  http://127.0.0.1:8787\n") << QStringLiteral("http://127.0.0.1:8787");
        QTest::newRow("exactly one block") << QStringLiteral("http://a.b:12345") << QStringLiteral("http://a.b:12345");
        // Even an empty text is sealed as a full block of fill, so it still meets the 32-byte
        // minimum checked below.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("utf-8") << QStringLiteral("https://b\u00fccher.example")
                               << QStringLiteral("https://b\u00fccher.example");
    }
    void seal_round_trip()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const QString sealed = online_servers::seal(value, TEST_KEY);
        const QByteArray decoded = QByteArray::fromBase64(sealed.toLatin1());
        // The smallest sealed text is the 16-byte IV and one block of 16, and anything longer
        // grows by whole blocks.
        QCOMPARE(decoded.size() % 16, 0);
        QVERIFY(decoded.size() >= 32);
        QCOMPARE(online_servers::unseal(sealed, TEST_KEY), expected);
        // A fresh IV every time.
        QVERIFY(online_servers::seal(value, TEST_KEY) != sealed);
        // Under the build's own key too, and only under it.
        const QString built = online_servers::seal(value);
        QCOMPARE(online_servers::unseal(built), expected);
        // An empty expected value is left out because a failed unseal also returns an empty text,
        // and the two could not be told apart.
        if (!expected.isEmpty())
            QVERIFY(online_servers::unseal(built, TEST_KEY) != expected);
    }

    void whole_block_of_fill()
    {
        // A text of 16 bytes gets a whole block of fill: 48 bytes with the IV.
        const QString sealed = online_servers::seal(QStringLiteral("http://a.b:12345"), TEST_KEY);
        QCOMPARE(QByteArray::fromBase64(sealed.toLatin1()).size(), 48);
    }

    void unseal_rejects_data()
    {
        QTest::addColumn<QString>("sealed");
        QTest::newRow("decoded length 0") << QString();
        // Sixteen bytes are an IV with no ciphertext behind it.
        QTest::newRow("decoded length 16") << QString::fromLatin1(QByteArray(16, 'x').toBase64());
        // After the IV, 24 bytes remain, which is one and a half blocks and cannot be decrypted.
        QTest::newRow("decoded length 40") << QString::fromLatin1(QByteArray(40, 'x').toBase64());
        // By default QByteArray::fromBase64 skips signs that are not base64, so the nine letters
        // and digits here would still decode to 6 bytes. The length rule has to catch that.
        QTest::newRow("not base64") << QStringLiteral("%%%%not*base64%%%%");
        // The text is 15 bytes, so the added byte ends the block and becomes the fill length. Fill
        // is at least one byte, so 0 is impossible, and 17 in the next row is more than a block.
        QTest::newRow("last byte 0") << _seal_raw(QByteArray("http://127.0.0.") + char(0));
        QTest::newRow("last byte 17") << _seal_raw(QByteArray("http://127.0.0.") + char(17));
        // Here 31 characters and the fill byte make two blocks, so 17 would fit into the 32 bytes.
        // The limit must be the block size and not the length of the text.
        QTest::newRow("last byte 17 of two blocks")
            << _seal_raw(QByteArray("http://127.0.0.1:8787/abcdefghi") + char(17));
    }
    void unseal_rejects()
    {
        QFETCH(QString, sealed);
        QCOMPARE(online_servers::unseal(sealed, TEST_KEY), QString());
    }

    void only_last_fill_byte_examined()
    {
        // Fill of 3 whose other fill bytes are wrong still unseals.
        QByteArray plain("http://host.ab");
        plain.append('x');
        plain.append(char(3));
        QCOMPARE(plain.size(), 16);
        QCOMPARE(online_servers::unseal(_seal_raw(plain), TEST_KEY), QStringLiteral("http://host.a"));
        // Fill of 16 takes the whole block.
        QCOMPARE(online_servers::unseal(_seal_raw(QByteArray(16, char(16))), TEST_KEY), QString());
    }

    void http_base_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* in, const char* out) {
            QTest::newRow(name) << QString::fromUtf8(in) << QString::fromUtf8(out);
        };
        // The socket scheme becomes its web counterpart, the port stays and everything from the
        // path on is dropped.
        row("wss with port and path", "wss://play.example:8443/ws/v1", "https://play.example:8443");
        row("ws host", "ws://play.example", "http://play.example");
        row("https kept", "https://play.example", "https://play.example");
        row("http path dropped", "http://127.0.0.1:8787/", "http://127.0.0.1:8787");
        row("whitespace ignored", "  wss://play.example/x \t", "https://play.example");
        row("other scheme", "ftp://play.example", "");
        row("no scheme", "play.example:8787", "");
        // Schemes are matched exactly as written in lower case; nothing is converted first.
        row("capital scheme", "HTTPS://play.example", "");
        row("empty", "", "");
    }
    void http_base()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        QCOMPARE(api::http_base(server), expected);
    }

    void base_resolution_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected_base");
        QTest::addColumn<QString>("expected_social");
        // The expected values are worked out from the built-in address itself, so the row holds
        // whichever server the build was made with.
        const QString builtin = api::http_base(online_servers::address(0));
        // Replacing "http" with "ws" leaves a following "s" in place, so https becomes wss. The
        // copy is needed because replace() changes the string it is called on.
        const QString builtin_social = QString(builtin).replace(QStringLiteral("http"), QStringLiteral("ws"))
                                       + QStringLiteral("/social");
        QTest::newRow("built-in") << QString() << QStringList() << builtin << builtin_social;
        QTest::newRow("one trailing slash removed")
            << QString() << QStringList{QStringLiteral("--server=https://s.example/")}
            << QStringLiteral("https://s.example") << QStringLiteral("wss://s.example/social");
        // Only one of the two slashes is taken off; the other stays in the base, and "/social"
        // after it gives the double slash.
        QTest::newRow("double slash keeps one")
            << QString() << QStringList{QStringLiteral("--server=http://s.example//")}
            << QStringLiteral("http://s.example/") << QStringLiteral("ws://s.example//social");
        QTest::newRow("first wins") << QString()
                                    << QStringList{QStringLiteral("--no-update"),
                                                   QStringLiteral("--server=http://one:1"),
                                                   QStringLiteral("--server=http://two:2")}
                                    << QStringLiteral("http://one:1") << QStringLiteral("ws://one:1/social");
        QTest::newRow("path kept") << QString() << QStringList{QStringLiteral("--server=https://s.example/game")}
                                   << QStringLiteral("https://s.example/game")
                                   << QStringLiteral("wss://s.example/game/social");
        // An argument is used as given, without the scheme check of http_base(). There is no
        // social address then, because this base does not start with a web scheme.
        QTest::newRow("not validated") << QString() << QStringList{QStringLiteral("--server=wss://s.example")}
                                       << QStringLiteral("wss://s.example") << QString();
        // An argument with an empty value is still an argument, so it must not be mistaken for a
        // missing one and replaced by the built-in server.
        QTest::newRow("empty value wins over built-in")
            << QString() << QStringList{QStringLiteral("--server=")} << QString() << QString();
        QTest::newRow("override wins") << QStringLiteral("http://127.0.0.1:9")
                                       << QStringList{QStringLiteral("--server=https://s.example")}
                                       << QStringLiteral("http://127.0.0.1:9")
                                       << QStringLiteral("ws://127.0.0.1:9/social");
        QTest::newRow("override with path")
            << QStringLiteral("https://o.example/p") << QStringList() << QStringLiteral("https://o.example/p")
            << QStringLiteral("wss://o.example/p/social");
    }
    void base_resolution()
    {
        QFETCH(QString, override);
        QFETCH(QStringList, args);
        QFETCH(QString, expected_base);
        QFETCH(QString, expected_social);
        // The app must exist before api::base() is asked and live until the end of the test, as
        // its arguments are what the call reads. An empty override counts as none.
        UserArgs running(args);
        api::base_override = override;
        QCOMPARE(api::base(), expected_base);
        QCOMPARE(api::social_url(), expected_social);
    }

    void arguments_before_separator_ignored()
    {
        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        // Without the "--" the argument belongs to the runtime, so the built-in server is used.
        runtime::App app({QStringLiteral("velmora-launcher"), QStringLiteral("--server=http://runtime:1")}, &clock);
        QCOMPARE(api::base(), api::http_base(online_servers::address(0)));
    }
};

QTEST_GUILESS_MAIN(TestOnlineServers)
#include "test_online_servers.moc"

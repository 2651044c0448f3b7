// Where the session is kept. Run twice by CTest: once where no secret
// service answers (the session goes into an owner-only account file), and
// once under a private D-Bus session with an unlocked keyring daemon
// (VELMORA_EXPECT_SECRET_SERVICE=1: the file keeps only a reference).
// Neither run may print the session: CTest fails the test if it appears.
#include "launcher/account.h"
#include "launcher/secret_store.h"
#include "support/memory_store.h"

#include "launcher/api.h"
#include "runtime/frame_clock.h"
#include "runtime/state_file.h"
#include "support/test_support.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using test_support::MemoryStore;

// Also in tests/CMakeLists.txt, which fails the test when it is printed.
const QString SECRET = QStringLiteral("vls-Zq81-kept-out-of-sight");
const QString OTHER_SECRET = QStringLiteral("vls-Zq82-kept-out-of-sight");

const QString SECTION = QStringLiteral("discord");

bool _expect_secret_service()
{
    return qEnvironmentVariable("VELMORA_EXPECT_SECRET_SERVICE") == QLatin1String("1");
}

// The store's answer about `ref`, waited for on real I/O. Questions on one
// connection are answered in order, so this answer follows every change
// asked for before it.
std::optional<QString> _answer(secret_store::Store& store, const QString& ref)
{
    auto answer = std::make_shared<std::optional<std::optional<QString>>>();
    store.get(ref, [answer](std::optional<QString> secret) { *answer = std::move(secret); });
    if (!test_support::wait_for_io([&] { return answer->has_value(); }))
        return QStringLiteral("(no answer)");
    return **answer;
}

} // namespace

class TestAccountStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::TempUserData> _data;

    QString _file() const { return _data->file(QStringLiteral("launcher_account.cfg")); }
    runtime::StateFile _stored() const
    {
        runtime::StateFile file;
        file.load(_file());
        return file;
    }
    bool _owner_only() const
    {
#ifdef Q_OS_UNIX
        struct stat info {};
        return ::stat(QFile::encodeName(_file()).constData(), &info) == 0 && (info.st_mode & 0777) == 0600;
#else
        return true;
#endif
    }
    bool _file_mentions(const QString& secret) const
    {
        return _data->read(QStringLiteral("launcher_account.cfg")).contains(secret.toUtf8());
    }

private Q_SLOTS:
    void init()
    {
        _data = std::make_unique<test_support::TempUserData>();
    }
    void cleanup()
    {
        account::_forget_store_answers(); // nothing a case's store said outlives it
        account::store = nullptr;
        _data.reset();
    }

    // ---- the system's store, as this run finds it ------------------------

    void system_store()
    {
        account::save(SECRET, QStringLiteral("Ann"));
        QVERIFY(QFile::exists(_file()));
        QVERIFY(_owner_only());
        QVERIFY(account::session() == SECRET);
        QCOMPARE(account::saved_name(), QStringLiteral("Ann"));
        // The store answers later; the session reads back meanwhile.
        QVERIFY(test_support::wait_for_io([] { return !account::waiting_for_store(); }));
        QVERIFY(account::session() == SECRET);
        if (_expect_secret_service()) {
            const runtime::StateFile kept = _stored();
            QVERIFY(!kept.has_key(SECTION, QStringLiteral("session")));
            QVERIFY(!_file_mentions(SECRET));
            const QString ref = kept.value(SECTION, QStringLiteral("session_ref")).toString();
            QVERIFY(!ref.isEmpty());
            // Really in the keyring: a separate store finds it.
            const auto store = secret_store::system_store();
            QVERIFY(_answer(*store, ref) == SECRET);

            // A new session replaces the old secret.
            account::save(OTHER_SECRET, QStringLiteral("Ann"));
            QVERIFY(test_support::wait_for_io([] { return !account::waiting_for_store(); }));
            QVERIFY(!_answer(*store, ref));
            const QString new_ref = _stored().value(SECTION, QStringLiteral("session_ref")).toString();
            QVERIFY(_answer(*store, new_ref) == OTHER_SECRET);
            QVERIFY(account::session() == OTHER_SECRET);

            account::clear();
            QVERIFY(!QFile::exists(_file()));
            QVERIFY(!_answer(*store, new_ref));
        } else {
            // No store answered: the file keeps the session, owner-only.
            const runtime::StateFile kept = _stored();
            QVERIFY(!kept.has_key(SECTION, QStringLiteral("session_ref")));
            QVERIFY(kept.value(SECTION, QStringLiteral("session")).toString() == SECRET);
            QVERIFY(_owner_only());
            account::clear();
            QVERIFY(!QFile::exists(_file()));
        }
        QVERIFY(account::session().isEmpty());
    }

    // ---- which store is used, with a store of our own ---------------------

    void store_keeps_the_secret()
    {
        MemoryStore store;
        account::store = &store;
        account::save(SECRET, QStringLiteral("Ann"));
        QVERIFY(!_file_mentions(SECRET));
        QVERIFY(_owner_only());
        QCOMPARE(int(store.secrets.size()), 1);
        QVERIFY(account::session() == SECRET);
        QVERIFY(account::session() == SECRET);
        // The secret just saved is known without asking the store.
        QCOMPARE(store.gets, 0);

        // A file naming another reference is looked up once, then reused.
        const QString other_ref = QStringLiteral("0123456789abcdef0123456789abcdef");
        store.secrets[other_ref] = OTHER_SECRET;
        runtime::StateFile file = _stored();
        file.set_value(SECTION, QStringLiteral("session_ref"), other_ref);
        QVERIFY(file.save(_file()));
        QVERIFY(account::session() == OTHER_SECRET);
        QVERIFY(account::session() == OTHER_SECRET);
        QCOMPARE(store.gets, 1);

        // Deleted from outside: signed out at the next question.
        QVERIFY(QFile::remove(_file()));
        QVERIFY(account::session().isEmpty());
        QVERIFY(account::saved_name().isEmpty());
    }

    void store_not_answering_uses_the_file()
    {
        MemoryStore store;
        store.answers = false;
        account::store = &store;
        account::save(SECRET, QStringLiteral("Ann"));
        QVERIFY(_owner_only());
        QVERIFY(_stored().value(SECTION, QStringLiteral("session")).toString() == SECRET);
        QVERIFY(account::session() == SECRET);

        // Once the store answers again, the next save moves the secret there.
        store.answers = true;
        account::save(OTHER_SECRET, QStringLiteral("Ann"));
        QVERIFY(!_file_mentions(OTHER_SECRET));
        QVERIFY(!_file_mentions(SECRET));
        QVERIFY(account::session() == OTHER_SECRET);
    }

    // A full disk keeps the account as it was: no torn file signing the
    // player out, no new secret left behind in the store.
    void full_disk_keeps_the_previous_session()
    {
        MemoryStore store;
        account::store = &store;
        account::save(SECRET, QStringLiteral("Ann"));
        {
            const test_support::FileSizeLimit full(16);
            account::save(OTHER_SECRET, QString(2000, QLatin1Char('n')));
        }
        QVERIFY(account::session() == SECRET);
        QCOMPARE(account::saved_name(), QStringLiteral("Ann"));
        QCOMPARE(int(store.secrets.size()), 1);
    }

    void save_and_clear_tidy_the_store()
    {
        MemoryStore store;
        account::store = &store;
        account::save(SECRET, QStringLiteral("Ann"));
        account::save(OTHER_SECRET, QStringLiteral("Bob"));
        QCOMPARE(int(store.secrets.size()), 1);
        QVERIFY(store.secrets.begin()->second == OTHER_SECRET);
        account::clear();
        QVERIFY(store.secrets.empty());
        QVERIFY(!QFile::exists(_file()));
        account::clear(); // nothing left to remove
    }

    void missing_secret_reads_as_signed_out()
    {
        MemoryStore store;
        account::store = &store;
        _data->write(QStringLiteral("launcher_account.cfg"),
                     "[discord]\nsession_ref=\"feedfacefeedfacefeedfacefeedface\"\nname=\"Ann\"\n");
        QVERIFY(account::session().isEmpty());
        QCOMPARE(account::saved_name(), QStringLiteral("Ann"));
        // A store that had no answer is not asked again for the same reference.
        QVERIFY(account::session().isEmpty());
        QCOMPARE(store.gets, 1);
    }

    // A keyring locked at the first question reads as signed out, but not
    // until restart: the store is asked again after an interval of frame
    // time, or when the player presses sign-in, which then needs no browser.
    void locked_store_is_asked_again_later_data()
    {
        QTest::addColumn<bool>("by_press");
        QTest::newRow("after the interval") << false;
        QTest::newRow("at a sign-in press") << true;
    }

    void locked_store_is_asked_again_later()
    {
        QFETCH(bool, by_press);
        MemoryStore store;
        account::store = &store;
        account::save(SECRET, QStringLiteral("Ann"));
        store.answers = false; // locked
        runtime::StateFile file = _stored();
        file.set_value(SECTION, QStringLiteral("session_ref"), QStringLiteral("feedfacefeedfacefeedfacefeedface"));
        store.secrets[QStringLiteral("feedfacefeedfacefeedfacefeedface")] = OTHER_SECRET;
        QVERIFY(file.save(_file()));

        runtime::FrameClock clock(runtime::FrameClock::Mode::Manual);
        api::Api api(clock);
        account::Account player(api, clock);
        QStringList opened;
        player.open_url = [&](const QString& url) {
            opened << url;
            return QString();
        };
        QSignalSpy signed_in(&player, &account::Account::signed_in);

        QVERIFY(account::session().isEmpty());
        store.answers = true;                  // unlocked
        QVERIFY(account::session().isEmpty()); // the miss is kept: no prompt at every question
        QCOMPARE(store.gets, 1);

        if (by_press) {
            QVERIFY(player.sign_in());
            QCOMPARE(signed_in.size(), 1);
            QCOMPARE(signed_in.first().at(0).toString(), QStringLiteral("Ann"));
            QVERIFY(opened.isEmpty());
            QVERIFY(!player.signing_in());
        } else {
            clock.advance(account::Account::STORE_RECHECK_SECONDS - 1.0, 0.5);
            QVERIFY(account::session().isEmpty());
            clock.advance(1.5, 0.5);
        }
        QVERIFY(account::session() == OTHER_SECRET);
        QCOMPARE(store.gets, 2);
    }

    void file_values_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("session_length");
        QTest::addColumn<QString>("name");
        QTest::newRow("text session") << QByteArray("[discord]\nsession=\"abc\"\nname=\"Ann\"\n") << 3
                                      << QStringLiteral("Ann");
        QTest::newRow("number session") << QByteArray("[discord]\nsession=42\nname=\"Ann\"\n") << 0
                                        << QStringLiteral("Ann");
        QTest::newRow("1024 characters") << "[discord]\nsession=\"" + QByteArray(1024, 'x') + "\"\n"
                                         << 1024 << QString();
        QTest::newRow("1025 characters") << "[discord]\nsession=\"" + QByteArray(1025, 'x') + "\"\n" << 0 << QString();
        QTest::newRow("long name cut on reading")
            << "[discord]\nsession=\"abc\"\nname=\"" + QByteArray(40, 'n') + "\"\n"
            << 3 << QString(32, QLatin1Char('n'));
        QTest::newRow("no session key") << QByteArray("[discord]\nname=\"Ann\"\n") << 0 << QStringLiteral("Ann");
        QTest::newRow("malformed file") << QByteArray("session = abc\n[[[") << 0 << QString();
    }
    void file_values()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, session_length);
        QFETCH(QString, name);
        MemoryStore store;
        account::store = &store;
        _data->write(QStringLiteral("launcher_account.cfg"), content);
        QCOMPARE(account::session().size(), session_length);
        QCOMPARE(account::saved_name(), name);
    }
};

QTEST_GUILESS_MAIN(TestAccountStore)
#include "test_account_store.moc"

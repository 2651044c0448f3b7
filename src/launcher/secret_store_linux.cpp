// The Secret Service (GNOME Keyring, KWallet and others) through libsecret's
// asynchronous calls: their answers come back through GLib's main context,
// which the application's event loop runs, so a prompt left open never
// holds up the window. libsecret comes before Qt: glib headers use "signals".
#include <libsecret/secret.h>

#include "secret_store.h"

#include <QLibrary>
#include <QLoggingCategory>

#include <map>
#include <type_traits>
#include <variant>

Q_LOGGING_CATEGORY(lc_secrets, "velmora.secrets", QtWarningMsg)

namespace secret_store {

namespace {

// libsecret's functions, from the library loaded when a secret is first
// asked for: it and the GIO stack below it are a good share of what a start
// would otherwise load, and a start signed out never needs them.
struct LibSecret {
    decltype(&secret_password_store) store = nullptr;
    decltype(&secret_password_store_finish) store_finish = nullptr;
    decltype(&secret_password_lookup) lookup = nullptr;
    decltype(&secret_password_lookup_finish) lookup_finish = nullptr;
    decltype(&secret_password_clear) clear = nullptr;
    decltype(&secret_password_clear_finish) clear_finish = nullptr;
    decltype(&secret_password_free) free = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_cancellable_new) cancellable_new = nullptr;
    decltype(&g_cancellable_cancel) cancel = nullptr;
    decltype(&g_object_unref) unref = nullptr;
};

std::optional<LibSecret> _load_libsecret()
{
    // Never unloaded, not even by Qt's clean-up at exit: GLib's types, once
    // registered, stay for the process.
    QLibrary library(QStringLiteral("secret-1"), 0);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        qCWarning(lc_secrets, "the secret store is unavailable: %s", qUtf8Printable(library.errorString()));
        return std::nullopt;
    }
    LibSecret functions;
    const auto resolve = [&library](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
        return function != nullptr;
    };
    // GLib's and GIO's functions are found through libsecret, which links them.
    if (!resolve(functions.store, "secret_password_store")
        || !resolve(functions.store_finish, "secret_password_store_finish")
        || !resolve(functions.lookup, "secret_password_lookup")
        || !resolve(functions.lookup_finish, "secret_password_lookup_finish")
        || !resolve(functions.clear, "secret_password_clear")
        || !resolve(functions.clear_finish, "secret_password_clear_finish")
        || !resolve(functions.free, "secret_password_free") || !resolve(functions.error_free, "g_error_free")
        || !resolve(functions.cancellable_new, "g_cancellable_new")
        || !resolve(functions.cancel, "g_cancellable_cancel") || !resolve(functions.unref, "g_object_unref")) {
        qCWarning(lc_secrets, "the secret store is unavailable: %s lacks a function",
                  qUtf8Printable(library.fileName()));
        return std::nullopt;
    }
    return functions;
}

// Loaded once, by whichever call comes first; null when it cannot be (then
// nothing is stored, and callers keep the secret in their own file).
const LibSecret* _libsecret()
{
    static const std::optional<LibSecret> loaded = _load_libsecret();
    return loaded ? &*loaded : nullptr;
}

// The schema sessions have always been filed under: a session stored by an
// earlier launcher is found again.
const SecretSchema* _schema()
{
    static const SecretSchema schema = {
        "org.velmora.Launcher.Session",
        SECRET_SCHEMA_NONE,
        {
            {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Errors carry no secret, but nothing here is logged anyway.
void _drop(const LibSecret& secret, GError* error)
{
    if (error)
        secret.error_free(error);
}

// The questions still waited for, by number. libsecret always calls back,
// a cancelled call too; a number no longer here was given up, and its
// answer is dropped.
struct Waiting {
    GCancellable* cancellable = nullptr;
    std::variant<Store::PutDone, Store::GetDone> done;
};
std::map<Store::Question, Waiting>& _waiting()
{
    static std::map<Store::Question, Waiting> waiting;
    return waiting;
}
Store::Question _next_question = 1;

gpointer _tag(Store::Question question)
{
    return GINT_TO_POINTER(question);
}

// The question's callback, taken out of the list; none when it was given up.
std::optional<Waiting> _take(gpointer tag)
{
    const auto found = _waiting().find(GPOINTER_TO_INT(tag));
    if (found == _waiting().end())
        return std::nullopt;
    Waiting waiting = std::move(found->second);
    _waiting().erase(found);
    return waiting;
}

void _stored(GObject*, GAsyncResult* result, gpointer tag)
{
    const LibSecret& lib = *_libsecret();
    GError* error = nullptr;
    const bool stored = lib.store_finish(result, &error) && !error;
    _drop(lib, error);
    if (std::optional<Waiting> waiting = _take(tag)) {
        lib.unref(waiting->cancellable);
        std::get<Store::PutDone>(waiting->done)(stored);
    }
}

void _looked_up(GObject*, GAsyncResult* result, gpointer tag)
{
    const LibSecret& lib = *_libsecret();
    GError* error = nullptr;
    gchar* found = lib.lookup_finish(result, &error);
    _drop(lib, error);
    std::optional<QString> secret;
    if (found) {
        secret = QString::fromUtf8(found);
        lib.free(found);
    }
    if (std::optional<Waiting> waiting = _take(tag)) {
        lib.unref(waiting->cancellable);
        std::get<Store::GetDone>(waiting->done)(std::move(secret));
    }
}

void _cleared(GObject*, GAsyncResult* result, gpointer)
{
    const LibSecret& lib = *_libsecret();
    GError* error = nullptr;
    lib.clear_finish(result, &error);
    _drop(lib, error);
}

class SecretService final : public Store {
public:
    Question put(const QString& ref, const QString& secret, PutDone done) override
    {
        const Question question = _next_question++;
        const LibSecret* lib = _libsecret();
        if (!lib) {
            done(false);
            return question;
        }
        GCancellable* cancellable = lib->cancellable_new();
        _waiting()[question] = Waiting{cancellable, std::move(done)};
        const QByteArray key = ref.toUtf8();
        QByteArray value = secret.toUtf8();
        // libsecret copies the secret before the call returns.
        lib->store(_schema(), SECRET_COLLECTION_DEFAULT, "Velmora Launcher sign-in", value.constData(), cancellable,
                   _stored, _tag(question), "ref", key.constData(), nullptr);
        value.fill('\0');
        return question;
    }

    Question get(const QString& ref, GetDone done) override
    {
        const Question question = _next_question++;
        const LibSecret* lib = _libsecret();
        if (!lib) {
            done(std::nullopt);
            return question;
        }
        GCancellable* cancellable = lib->cancellable_new();
        _waiting()[question] = Waiting{cancellable, std::move(done)};
        const QByteArray key = ref.toUtf8();
        lib->lookup(_schema(), cancellable, _looked_up, _tag(question), "ref", key.constData(), nullptr);
        return question;
    }

    void remove(const QString& ref) override
    {
        const LibSecret* lib = _libsecret();
        if (!lib)
            return;
        const QByteArray key = ref.toUtf8();
        lib->clear(_schema(), nullptr, _cleared, nullptr, "ref", key.constData(), nullptr);
    }

    void give_up(Question question) override
    {
        const auto found = _waiting().find(question);
        if (found == _waiting().end())
            return;
        GCancellable* cancellable = found->second.cancellable;
        _waiting().erase(found);
        // Dismisses a prompt shown for it; the call still ends through its
        // callback, which then finds nobody waiting.
        _libsecret()->cancel(cancellable);
        _libsecret()->unref(cancellable);
    }
};

} // namespace

std::unique_ptr<Store> system_store()
{
    return std::make_unique<SecretService>();
}

} // namespace secret_store

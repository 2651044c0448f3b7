// The Secret Service (GNOME Keyring, KWallet and others) through libsecret's
// synchronous calls. libsecret comes before Qt: glib headers use "signals".
#include <libsecret/secret.h>

#include "secret_store.h"

#include <QLibrary>
#include <QLoggingCategory>

#include <type_traits>

Q_LOGGING_CATEGORY(lc_secrets, "velmora.secrets", QtWarningMsg)

namespace secret_store {

namespace {

// libsecret's functions, from the library loaded when a secret is first
// asked for: it and the GIO stack below it are a good share of what a start
// would otherwise load, and a start signed out never needs them.
struct LibSecret {
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) free = nullptr;
    decltype(&g_error_free) error_free = nullptr;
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
    if (!resolve(functions.store, "secret_password_store_sync")
        || !resolve(functions.lookup, "secret_password_lookup_sync")
        || !resolve(functions.clear, "secret_password_clear_sync") || !resolve(functions.free, "secret_password_free")
        || !resolve(functions.error_free, "g_error_free")) {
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

class SecretService final : public Store {
public:
    bool put(const QString& ref, const QString& secret) override
    {
        const LibSecret* lib = _libsecret();
        if (!lib)
            return false;
        GError* error = nullptr;
        const QByteArray key = ref.toUtf8();
        QByteArray value = secret.toUtf8();
        const gboolean stored = lib->store(_schema(), SECRET_COLLECTION_DEFAULT, "Velmora Launcher sign-in",
                                           value.constData(), nullptr, &error, "ref", key.constData(), nullptr);
        value.fill('\0');
        _drop(*lib, error);
        return stored && !error;
    }

    std::optional<QString> get(const QString& ref) override
    {
        const LibSecret* lib = _libsecret();
        if (!lib)
            return std::nullopt;
        GError* error = nullptr;
        const QByteArray key = ref.toUtf8();
        gchar* found = lib->lookup(_schema(), nullptr, &error, "ref", key.constData(), nullptr);
        _drop(*lib, error);
        if (!found)
            return std::nullopt;
        QString secret = QString::fromUtf8(found);
        lib->free(found);
        return secret;
    }

    void remove(const QString& ref) override
    {
        const LibSecret* lib = _libsecret();
        if (!lib)
            return;
        GError* error = nullptr;
        const QByteArray key = ref.toUtf8();
        lib->clear(_schema(), nullptr, &error, "ref", key.constData(), nullptr);
        _drop(*lib, error);
    }
};

} // namespace

std::unique_ptr<Store> system_store()
{
    return std::make_unique<SecretService>();
}

} // namespace secret_store

// The Secret Service (GNOME Keyring, KWallet and others) through libsecret's
// synchronous calls. libsecret comes before Qt: glib headers use "signals".
#include <libsecret/secret.h>

#include "secret_store.h"

namespace secret_store {

namespace {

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
void _drop(GError* error)
{
    if (error)
        g_error_free(error);
}

class SecretService final : public Store {
public:
    bool put(const QString& ref, const QString& secret) override
    {
        GError* error = nullptr;
        const QByteArray key = ref.toUtf8();
        QByteArray value = secret.toUtf8();
        const gboolean stored = secret_password_store_sync(_schema(), SECRET_COLLECTION_DEFAULT,
                                                           "Velmora Launcher sign-in", value.constData(), nullptr,
                                                           &error, "ref", key.constData(), nullptr);
        value.fill('\0');
        _drop(error);
        return stored && !error;
    }

    std::optional<QString> get(const QString& ref) override
    {
        GError* error = nullptr;
        const QByteArray key = ref.toUtf8();
        gchar* found = secret_password_lookup_sync(_schema(), nullptr, &error, "ref", key.constData(), nullptr);
        _drop(error);
        if (!found)
            return std::nullopt;
        QString secret = QString::fromUtf8(found);
        secret_password_free(found);
        return secret;
    }

    void remove(const QString& ref) override
    {
        GError* error = nullptr;
        const QByteArray key = ref.toUtf8();
        secret_password_clear_sync(_schema(), nullptr, &error, "ref", key.constData(), nullptr);
        _drop(error);
    }
};

} // namespace

std::unique_ptr<Store> system_store()
{
    return std::make_unique<SecretService>();
}

} // namespace secret_store

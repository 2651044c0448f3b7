#pragma once

#include "launcher/secret_store.h"

#include <QString>

#include <map>
#include <optional>

namespace test_support {

// Keeps secrets in memory, so that sign-in flows do not depend on a desktop's
// secret service (the real stores are tested in test_account_store). A store
// that does not answer stands for a locked or absent keyring.
class MemoryStore final : public secret_store::Store {
public:
    bool answers = true;
    int gets = 0;
    std::map<QString, QString> secrets;

    bool put(const QString& ref, const QString& secret) override
    {
        if (!answers)
            return false;
        secrets[ref] = secret;
        return true;
    }
    std::optional<QString> get(const QString& ref) override
    {
        ++gets;
        const auto found = secrets.find(ref);
        if (!answers || found == secrets.end())
            return std::nullopt;
        return found->second;
    }
    void remove(const QString& ref) override { secrets.erase(ref); }
};

} // namespace test_support

#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace secret_store {

// A place for secrets that the operating system guards (the Secret Service
// on Linux). Each secret is filed under a reference the caller chooses.
// Calls are synchronous and short; a store that does not answer reports
// failure instead of blocking the launcher.
class Store {
public:
    virtual ~Store() = default;

    // Files `secret` under `ref`, replacing any secret there. False when the
    // store did not take it.
    virtual bool put(const QString& ref, const QString& secret) = 0;
    // The secret under `ref`; no value when there is none or the store does
    // not answer.
    virtual std::optional<QString> get(const QString& ref) = 0;
    // Removes the secret under `ref`, if any.
    virtual void remove(const QString& ref) = 0;
};

// The operating system's store, or null where this build has none (then
// callers keep secrets in an owner-only file instead).
std::unique_ptr<Store> system_store();

} // namespace secret_store

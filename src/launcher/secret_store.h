#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace secret_store {

// A place for secrets that the operating system guards (the Secret Service
// on Linux). Each secret is filed under a reference the caller chooses.
//
// Every question is asynchronous: the store may have to show the desktop's
// password prompt, which can stay open for as long as the player likes, and
// the window's thread never waits for it. A question answers exactly once
// through its callback, on the thread that asked, either later or before the
// call returns (a store that answers from memory), unless the asker gives it
// up first: then it never answers.
class Store {
public:
    using Question = int;
    using PutDone = std::function<void(bool stored)>;
    using GetDone = std::function<void(std::optional<QString> secret)>;

    virtual ~Store() = default;

    // Files `secret` under `ref`, replacing any secret there; answers false
    // when the store did not take it.
    virtual Question put(const QString& ref, const QString& secret, PutDone done) = 0;
    // The secret under `ref`; no value when there is none or the store does
    // not answer.
    virtual Question get(const QString& ref, GetDone done) = 0;
    // Removes the secret under `ref`, if any; nobody waits for it.
    virtual void remove(const QString& ref) = 0;
    // Stops waiting for `question` (a prompt the player left open too long):
    // it will not answer, and the store closes what it showed for it. A
    // question that has answered already is left alone.
    virtual void give_up(Question question) = 0;
};

// The operating system's store, or null where this build has none (then
// callers keep secrets in an owner-only file instead).
std::unique_ptr<Store> system_store();

} // namespace secret_store

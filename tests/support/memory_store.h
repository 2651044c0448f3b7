#pragma once

#include "launcher/secret_store.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace test_support {

// Keeps secrets in memory, so that sign-in flows do not depend on a desktop's
// secret service (the real stores are tested in test_account_store). A store
// that does not answer stands for a locked or absent keyring; one that
// `holds` its answers stands for a prompt left open: its questions wait until
// the test answers them (or the asker gives them up).
class MemoryStore final : public secret_store::Store {
public:
    bool answers = true;
    bool holds = false;
    int gets = 0;
    int puts = 0;
    std::map<QString, QString> secrets;
    std::vector<QString> removed;
    std::set<Question> given_up;

    Question put(const QString& ref, const QString& secret, PutDone done) override
    {
        ++puts;
        return _answer([this, ref, secret, done] {
            if (answers)
                secrets[ref] = secret;
            done(answers);
        });
    }
    Question get(const QString& ref, GetDone done) override
    {
        ++gets;
        return _answer([this, ref, done] {
            const auto found = secrets.find(ref);
            done(answers && found != secrets.end() ? std::optional<QString>(found->second) : std::nullopt);
        });
    }
    void remove(const QString& ref) override
    {
        removed.push_back(ref);
        secrets.erase(ref);
    }
    void give_up(Question question) override
    {
        if (_held.erase(question))
            given_up.insert(question);
    }

    // Questions still waiting for an answer.
    int waiting() const { return int(_held.size()); }
    // Answers every question that waits, as the store stands now (`answers`,
    // `secrets`), oldest first.
    void answer_held()
    {
        auto held = std::move(_held);
        _held.clear();
        for (auto& [question, answer] : held)
            answer();
    }

private:
    Question _answer(std::function<void()> answer)
    {
        const Question question = _next++;
        if (holds)
            _held.emplace(question, std::move(answer));
        else
            answer();
        return question;
    }

    Question _next = 1;
    std::map<Question, std::function<void()>> _held;
};

} // namespace test_support

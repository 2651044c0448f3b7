/*
 * Hashes a growing file on a second thread that chases a mark set by the writer. start() launches
 * the loop, written_to() raises the mark and wakes it, and finish() lets it end once it has caught
 * up. The mark and both request flags are shared under one lock, while progress and outcome come
 * back through atomics that callers poll without waiting.
 */
#include "file_hash.h"

#include "runtime/crypto.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace file_hash {

struct Follower::State {
    QString path;
    std::mutex lock;
    std::condition_variable moved; // the mark moved, the hash is to end, or to stop
    qint64 mark = 0;
    bool ending = false;
    bool stopping = false;
    std::atomic<qint64> hashed{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    QByteArray digest; // written once before `done`, read only after it
    std::thread thread;
};

namespace {

void _follow(Follower::State& state)
{
    QFile file(state.path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        state.failed = true;
        return;
    }
    runtime::crypto::Sha256 sha;
    QByteArray buffer(Follower::BLOCK, Qt::Uninitialized);
    qint64 position = 0;
    for (;;) {
        qint64 until = 0;
        {
            std::unique_lock<std::mutex> hold(state.lock);
            state.moved.wait(hold, [&] { return state.stopping || state.mark > position || state.ending; });
            if (state.stopping)
                return;
            if (state.mark <= position) {
                // Ending, and everything up to the mark is in the hash.
                state.digest = sha.hex_digest();
                // Set after the digest, so a caller that sees it true can read the digest without
                // the lock.
                state.done = true;
                return;
            }
            // With the mark at 2.5 MiB, full reads take 1, 1 and 0.5 MiB; the lock is released
            // before each, so the writer does not wait on the disk.
            until = std::min(state.mark, position + Follower::BLOCK);
        }
        const qint64 got = file.read(buffer.data(), until - position);
        // Zero is a failure too: the mark promised bytes the file does not have.
        if (got <= 0) {
            state.failed = true;
            return;
        }
        sha.add(buffer.constData(), got);
        position += got;
        state.hashed = position;
    }
}

} // namespace

std::unique_ptr<Follower> Follower::start(const QString& path)
{
    auto state = std::make_shared<State>();
    state->path = path;
    try {
        // The bare pointer stays valid because the destructor joins the thread before letting go
        // of the state.
        state->thread = std::thread([raw = state.get()] { _follow(*raw); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<Follower>(new Follower(std::move(state)));
}

Follower::Follower(std::shared_ptr<State> state) : _state(std::move(state)) {}

Follower::~Follower()
{
    {
        const std::lock_guard<std::mutex> hold(_state->lock);
        // Set under the lock, or the loop could miss the wake-up between testing its condition and
        // sleeping.
        _state->stopping = true;
    }
    _state->moved.notify_one();
    _state->thread.join();
}

void Follower::written_to(qint64 bytes)
{
    {
        const std::lock_guard<std::mutex> hold(_state->lock);
        if (bytes <= _state->mark)
            return;
        _state->mark = bytes;
    }
    _state->moved.notify_one();
}

void Follower::finish(qint64 bytes)
{
    {
        const std::lock_guard<std::mutex> hold(_state->lock);
        // A smaller size does not lower the mark: after written_to(500), finish(400) still hashes
        // 500 bytes.
        _state->mark = std::max(_state->mark, bytes);
        _state->ending = true;
    }
    _state->moved.notify_one();
}

qint64 Follower::hashed() const
{
    return _state->hashed;
}

std::optional<QByteArray> Follower::digest() const
{
    if (!_state->done)
        return std::nullopt;
    return _state->digest;
}

bool Follower::failed() const
{
    return _state->failed;
}

} // namespace file_hash

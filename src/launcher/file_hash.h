#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The SHA-256 of a file that is still being written, taken on a thread of
// its own right behind the writer: the bytes are read back while the disk
// cache still holds them, so a finished download is checked without a second
// pass, and a kept partial file is hashed while the rest arrives. The writer
// only moves a mark; it never waits for the hash.
namespace file_hash {

class Follower {
public:
    // What one read of the file takes.
    static constexpr qint64 BLOCK = 1 << 20;

    // Hashes `path` from its start. Null when no thread can be had.
    static std::unique_ptr<Follower> start(const QString& path);
    // Stops the thread after the block it is reading.
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // The file holds at least `bytes` bytes that belong to the hash.
    void written_to(qint64 bytes);
    // Nothing more is written: the hash ends at `bytes`, the file's size.
    void finish(qint64 bytes);
    // Bytes hashed so far.
    qint64 hashed() const;
    // The lower-case hexadecimal digest, once the hash ended.
    std::optional<QByteArray> digest() const;
    // The file could not be opened, or ended before the mark.
    bool failed() const;

    struct State;

private:
    explicit Follower(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

} // namespace file_hash

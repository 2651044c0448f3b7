#pragma once

#include "disk_space.h"
#include "file_hash.h"
#include "runtime/crypto.h"
#include "runtime/frame_clock.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace downloader {

enum class Phase { Idle, Connecting, Downloading, Paused, Verifying, Failed, Done };

// "idle", "connecting", "downloading", "paused", "verifying", "failed", "done".
QString phase_name(Phase phase);

// A download link taken apart.
struct Link {
    bool tls = false;
    QString host;
    int port = 0;
    QString path; // with its query; "/" when the link has none
    bool operator==(const Link&) const = default;
};

// Takes an "http://" or "https://" link apart; nothing for any other link.
std::optional<Link> _parse(const QString& address);

// Where a redirect's `location` leads in a chain of requests that began at
// `link`: a Location beginning with "/" is joined to the scheme, host and port
// of `link`; any other is taken as it stands. Nothing when the hop would leave
// TLS: a chain that began on "https://" never goes on over "http://".
std::optional<QString> _redirect_target(const QString& link, const QString& location);

// Fetches one file over HTTP(S) into a target path, one bounded step per frame.
//
// Everything received goes to `target + ".part"`; the target is replaced
// only by the complete, verified partial file. The service resumes from the
// partial file with a range, follows redirects itself (at most 5 in one chain
// of requests, never from https to http), retries failed attempts after 1.5 s
// x the attempt number of frame time (5 times in a row without a new byte),
// counts a connection silent for 30 s as failed, and checks the SHA-256 over
// several frames. With an expected size, nothing past it is ever written and
// only a file of exactly that size is verified. The SHA-256 follows the
// partial file on a thread of its own as it is written, a kept partial file
// first, so the end of the body is also, nearly at once, the end of the
// verification; a frame only looks whether the hash has caught up.
//
// Signals: `progressed` after each read step and each unfinished hash step;
// `finished(target)` once the file is in place (phase "done"); `failed` with
// a sentence for the player (phase "failed"; the partial file is kept except
// after a checksum mismatch). Listeners may call back into the service.
class Downloader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 CHUNK = 1 << 16; // verification block
    static constexpr int MAX_RETRIES = 5;
    static constexpr int MAX_REDIRECTS = 5;
    static constexpr int HASH_BLOCKS_PER_FRAME = 64;
    static constexpr int CHUNKS_PER_FRAME = 32;
    // A download at least this large is written into disk space set aside
    // for it first; the reads wait, frame by frame, until it is.
    static constexpr qint64 RESERVE_BYTES = 64 << 20;
    // How far ahead of the verification the file is asked into the disk cache.
    static constexpr qint64 HASH_AHEAD = 32 << 20;
    // Body chunk: 32 a frame at 60 Hz carry up to 1 GiB/s, and one chunk
    // more than the frame's budget is a small overshoot.
    static constexpr qint64 BODY_CHUNK = 1 << 19;
    // What the connection may hold unread between two frames.
    static constexpr qint64 READ_BUFFER = 32 << 20;
    // A frame's reads also end once they took this long: handing a MiB to the
    // disk cache costs about a third of a millisecond, and the window must keep
    // drawing: the copying the reply does as data arrives and the repaint come
    // on top of it in the same frame.
    static constexpr qint64 READ_BUDGET_MS = 4;
    static constexpr qint64 SPEED_WINDOW_MS = 3000;
    static constexpr qint64 SILENCE_LIMIT_MS = 30000;
    static constexpr double RETRY_DELAY_S = 1.5;
    // How long after a connection closes the memory it used is handed back.
    static constexpr double TRIM_DELAY_S = 1.0;
    // What a download without an expected size may bring before it is
    // stopped, unless the caller sets a bound of its own.
    static constexpr qint64 SIZE_LIMIT = qint64(4) << 30;

    explicit Downloader(runtime::FrameClock& clock, QObject* parent = nullptr);
    ~Downloader() override;

    // Fetches `from_url` into `to_path`, resuming from `to_path + ".part"`.
    // `size` (bytes, 0 for none) wins over what the server states; `sha256`
    // (hex, any case; empty for none) is checked before the file is renamed.
    void start(const QString& from_url, const QString& to_path, qint64 size = 0, const QString& sha256 = {});
    void pause();
    void resume();
    void cancel();
    bool busy() const;

    // Downloads at least this large wait for their disk space (tests).
    qint64 reserve_bytes = RESERVE_BYTES;
    // The most a download without an expected size may bring; a body that
    // goes past it is stopped and its partial file removed.
    qint64 size_limit = SIZE_LIMIT;
    // The most bytes a second the download takes, 0 for no limit. What is
    // taken follows the frame clock: over any stretch of time no more than
    // the limit times its length, plus a quarter second's worth. While
    // limited the connection holds little unread, so the network follows.
    void set_speed_limit(qint64 bytes_per_second);
    qint64 speed_limit() const { return _speed_limit; }
    static constexpr double LIMIT_BURST_S = 0.25;

    // Whether the hash follows the partial file on a thread of its own;
    // false hashes the finished file in the frames, a few blocks each (tests
    // compare the two, benchmarks measure them).
    bool hash_aside = true;
    // How much the target's disk can take (tests give a disk of any size).
    disk_space::FreeSpace free_space = disk_space::free_bytes;

    Phase phase() const { return _phase; }
    qint64 done_bytes() const { return _done_bytes; }
    qint64 total_bytes() const { return _total_bytes; }
    double speed() const { return _speed; }
    QString url() const { return _url; }
    QString target() const { return _target; }
    QString partial_path() const { return _target + QStringLiteral(".part"); }
    int redirects() const { return _redirects; }
    int retries() const { return _retries; }
    // Between a failed attempt and the next: no connection is open, and
    // nothing happens until the retry's delay of frame time has passed.
    bool waiting_to_retry() const { return _retry_timer != 0; }
    // Reconnecting after a failed attempt: the attempt under way or waited
    // for, counted from 1 (the first try) to MAX_RETRIES + 1; 0 otherwise.
    int reconnect_attempt() const;
    // The sentence of the last failure while the phase is "failed", else "".
    QString failure() const { return _phase == Phase::Failed ? _failure : QString(); }

Q_SIGNALS:
    void progressed(qint64 done, qint64 total, double speed);
    void finished(const QString& path);
    void failed(const QString& message);
    // A failed attempt is to be followed by attempt `attempt` (of
    // MAX_RETRIES + 1), after its delay; no bytes arrive meanwhile.
    void reconnecting(int attempt);

private:
    void _step();
    void _connect(const QString& address);
    void _request();
    void _connect_to_link();
    void _on_headers();
    void _follow_redirect();
    void _on_range_refused(const std::optional<qint64>& stated_total);
    bool _refused(int code);
    bool _exceeds_expected(const std::optional<qint64>& length) const;
    void _accept_reply(bool append, const std::optional<qint64>& length);
    void _ask_for_whole_file();
    void _overran();
    bool _open_output(bool append);
    void _fail_to_write();
    void _write_failed();
    void _too_large();
    void _read();
    qint64 _room() const;
    void _note_progress();
    qint64 _allowance();
    void _reserve();
    void _write_back();
    void _measure_speed();
    void _complete();
    void _begin_verify();
    void _hash_step();
    void _finish();
    void _retry(const QString& message);
    void _fail(const QString& message);
    void _close();
    void _stop_hash();
    void _follow(bool from_scratch);
    void _judge(const QString& digest);
    bool _silent_too_long() const;
    bool _delivering() const;
    bool _body_over() const;
    bool _ended_cleanly() const;

    runtime::FrameClock& _clock;
    QNetworkAccessManager* _network = nullptr; // the current connection's client
    bool _keeping_memory = false;              // keep_freed_memory() until the connection closes

    Phase _phase = Phase::Idle;
    QString _failure;
    QString _url;
    QString _target;
    qint64 _expected_size = 0;
    QString _expected_sha;
    qint64 _done_bytes = 0;
    qint64 _total_bytes = 0;
    double _speed = 0.0;
    int _redirects = 0;
    int _retries = 0;
    bool _requested = false;
    bool _whole_file_next = false;    // the next request asks for the whole file, without a range
    qint64 _size_before_attempt = 0;  // of the partial file, when the current request was sent
    bool _attempt_progressed = false; // the current attempt made the partial file longer than that
    qint64 _resumed_from = 0;
    std::deque<std::pair<qint64, qint64>> _speed_window;
    qint64 _speed_limit = 0;
    double _allowed = 0.0;      // bytes the limit lets the reads take now
    qint64 _allowed_at_ms = -1; // when it was last topped up

    bool _connected = false; // a connection is open (not the wait before a retry)
    QUrl _request_url;
    QPointer<QNetworkReply> _reply;
    bool _ends_by_close = false; // the reply states neither a length nor chunks
    bool _earns_retries = false; // bytes of this reply count as progress
    qint64 _reply_length = -1;   // body bytes the accepted reply must bring; -1 when unknown
    qint64 _reply_taken = 0;     // body bytes taken from the current reply
    int _reply_sends = 0;        // times the client sent the current request
    qint64 _reply_cut = -1;      // body bytes that belong to the accepted answer, once it was sent again
    qint64 _last_activity_ms = 0;
    int _retry_timer = 0;
    QFile _output;
    qint64 _written_back_to = 0; // end of what the disk was asked to write out
    quint64 _reserving = 0;      // the space being set aside for the partial file, until disk_writes::finished()
    QByteArray _buffer;

    // The hash that follows the partial file as it is written (off the
    // window's thread); none without an expected hash, or without a thread,
    // when the verification hashes the file in the frames instead.
    std::unique_ptr<file_hash::Follower> _follower;
    std::unique_ptr<runtime::crypto::Sha256> _hash;
    QFile _hash_file;
    qint64 _hash_ahead_to = 0; // end of what the disk cache was asked to hold for it
};

} // namespace downloader

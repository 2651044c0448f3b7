#include "downloader.h"

#include "byte_size.h"
#include "disk_writes.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <filesystem>
#include <limits>

namespace downloader {

namespace {

// Links are logged without their query, where a signed link keeps its signature.
Q_LOGGING_CATEGORY(lc_download, "velmora.download", QtWarningMsg)

QString _loggable(const QString& address)
{
    return QUrl(address).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

const QString PAUSED_SUFFIX = QStringLiteral(" The download is paused: press Resume to continue.");
const QString CONNECTION_CLOSED = QStringLiteral("The connection closed.");
const QString UNREACHABLE = QStringLiteral("Could not reach the download server.");

bool _is_redirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// A failed attempt that ends before any reply, in the player's words.
QString _attempt_failure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownContentError:
        return CONNECTION_CLOSED;
    default:
        return UNREACHABLE;
    }
}

// "bytes A-B/T" -> A, and T when it is a number; "bytes */T" -> T.
struct ContentRange {
    std::optional<qint64> first;
    std::optional<qint64> total;
};

ContentRange _content_range(const QByteArray& header)
{
    static const QRegularExpression FORM(QStringLiteral(R"(^bytes\s+(?:(\d+)-\d+|\*)/(\d+|\*)$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    ContentRange range;
    const auto match = FORM.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return range;
    if (match.capturedLength(1) > 0)
        range.first = match.captured(1).toLongLong();
    if (match.captured(2) != QStringLiteral("*"))
        range.total = match.captured(2).toLongLong();
    return range;
}

qint64 _file_size(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

} // namespace

QString phase_name(Phase phase)
{
    switch (phase) {
    case Phase::Idle:
        return QStringLiteral("idle");
    case Phase::Connecting:
        return QStringLiteral("connecting");
    case Phase::Downloading:
        return QStringLiteral("downloading");
    case Phase::Paused:
        return QStringLiteral("paused");
    case Phase::Verifying:
        return QStringLiteral("verifying");
    case Phase::Failed:
        return QStringLiteral("failed");
    case Phase::Done:
        return QStringLiteral("done");
    }
    return {};
}

std::optional<Link> _parse(const QString& address)
{
    static const QString HTTPS = QStringLiteral("https://");
    static const QString HTTP = QStringLiteral("http://");
    static const QRegularExpression WHOLE_NUMBER(QStringLiteral(R"(^[+-]?\d+$)"));

    Link link;
    QString rest;
    if (address.startsWith(HTTPS)) {
        link.tls = true;
        rest = address.mid(HTTPS.size());
    } else if (address.startsWith(HTTP)) {
        rest = address.mid(HTTP.size());
    } else {
        return std::nullopt;
    }

    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString host_part = slash < 0 ? rest : rest.left(slash);
    link.path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
    link.host = host_part;
    link.port = link.tls ? 443 : 80;

    const qsizetype colon = host_part.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        const QString digits = host_part.mid(colon + 1);
        if (WHOLE_NUMBER.match(digits).hasMatch()) {
            bool fits = false;
            const int port = digits.toInt(&fits);
            link.port = fits ? port : -1; // out of range: the connection refuses to start
            link.host = host_part.left(colon);
        }
    }
    return link;
}

std::optional<QString> _redirect_target(const QString& link, const QString& location)
{
    const std::optional<Link> first = _parse(link);
    QString next = location;
    if (location.startsWith(QLatin1Char('/')) && first) {
        const QString scheme = first->tls ? QStringLiteral("https://") : QStringLiteral("http://");
        next = scheme + first->host + QLatin1Char(':') + QString::number(first->port) + location;
    }
    if (first && first->tls && next.startsWith(QLatin1String("http://")))
        return std::nullopt;
    return next;
}

// ---- public --------------------------------------------------------------

Downloader::Downloader(runtime::FrameClock& clock, QObject* parent) : QObject(parent), _clock(clock)
{
    connect(&_clock, &runtime::FrameClock::frame, this, [this](double) { _step(); });
}

Downloader::~Downloader()
{
    _close();
}

void Downloader::start(const QString& from_url, const QString& to_path, qint64 size, const QString& sha256)
{
    _close();
    _stop_hash();
    _follower.reset();
    _url = from_url;
    _target = to_path;
    _expected_size = std::max<qint64>(0, size);
    _expected_sha = sha256.trimmed().toLower();
    _retries = 0;
    _attempt_progressed = false;
    _whole_file_next = false;
    QDir().mkpath(QFileInfo(_target).absolutePath());
    qCDebug(lc_download).noquote() << "start" << _loggable(_url) << "size" << _expected_size
                                   << (_expected_sha.isEmpty() ? "without hash" : "with hash");
    _connect_to_link();
}

void Downloader::pause()
{
    if (_phase != Phase::Connecting && _phase != Phase::Downloading)
        return;
    _close();
    _phase = Phase::Paused;
}

void Downloader::resume()
{
    if (_phase == Phase::Paused || _phase == Phase::Failed)
        _connect_to_link();
}

void Downloader::cancel()
{
    _close();
    _stop_hash();
    _follower.reset();
    if (!_target.isEmpty())
        QFile::remove(partial_path());
    _phase = Phase::Idle;
}

void Downloader::set_speed_limit(qint64 bytes_per_second)
{
    _speed_limit = std::max<qint64>(0, bytes_per_second);
    _allowed = 0.0;
    _allowed_at_ms = -1;
    if (_reply)
        _reply->setReadBufferSize(_speed_limit > 0 ? std::max<qint64>(BODY_CHUNK, qint64(_speed_limit * LIMIT_BURST_S))
                                                   : READ_BUFFER);
}

// What the limit lets this frame take: the allowance grows with frame time
// and is capped at a quarter second's worth, so a pause in the reads never
// turns into a burst.
qint64 Downloader::_allowance()
{
    if (_speed_limit <= 0)
        return std::numeric_limits<qint64>::max();
    const qint64 now = _clock.monotonic_ms();
    const double cap = double(_speed_limit) * LIMIT_BURST_S;
    if (_allowed_at_ms < 0)
        _allowed = std::min(cap, double(_speed_limit) / 60.0);
    else
        _allowed = std::min(cap, _allowed + double(_speed_limit) * double(now - _allowed_at_ms) / 1000.0);
    _allowed_at_ms = now;
    return qint64(_allowed);
}

int Downloader::reconnect_attempt() const
{
    return _phase == Phase::Connecting && _retries > 0 ? std::min(_retries, MAX_RETRIES) + 1 : 0;
}

bool Downloader::busy() const
{
    return _phase == Phase::Connecting || _phase == Phase::Downloading || _phase == Phase::Verifying;
}

// ---- the frame step ------------------------------------------------------

void Downloader::_step()
{
    if (_phase == Phase::Verifying) {
        _hash_step();
        return;
    }
    if (!_connected || (_phase != Phase::Connecting && _phase != Phase::Downloading))
        return;
    if (!_requested) {
        _request();
        return;
    }
    if (!_reply)
        return;

    const bool has_headers = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (_phase == Phase::Connecting) {
        if (has_headers)
            _on_headers();
        else if (_reply->isFinished())
            _retry(_attempt_failure(_reply->error()));
        else if (_silent_too_long())
            _retry(CONNECTION_CLOSED);
        return;
    }

    if (_delivering()) {
        _read();
    } else if (_body_over()) {
        if (_ended_cleanly() || (_total_bytes > 0 && _done_bytes >= _total_bytes))
            _complete();
        else
            _retry(CONNECTION_CLOSED);
    } else if (_silent_too_long()) {
        _retry(CONNECTION_CLOSED);
    }
}

bool Downloader::_silent_too_long() const
{
    return _clock.monotonic_ms() - _last_activity_ms >= SILENCE_LIMIT_MS;
}

bool Downloader::_delivering() const
{
    return _reply && _reply->bytesAvailable() > 0 && (_reply_cut < 0 || _reply_taken < _reply_cut);
}

bool Downloader::_body_over() const
{
    return _reply && !_delivering() && (_reply->isFinished() || _reply_cut >= 0);
}

// The body ended by its own framing (the stated length, or the last chunk)
// and the connection is idle. The client also reports a body cut short by a
// closed connection as finished without an error, so the length is counted
// here; an answer to a request the client sent again never ends cleanly.
bool Downloader::_ended_cleanly() const
{
    return _reply->isFinished() && _reply->error() == QNetworkReply::NoError && !_ends_by_close && _reply_cut < 0
           && (_reply_length < 0 || _reply_taken >= _reply_length);
}

// ---- connecting and the reply headers ------------------------------------

void Downloader::_connect(const QString& address)
{
    _close();
    const std::optional<Link> link = _parse(address);
    if (!link) {
        _fail(QStringLiteral("Bad download link."));
        return;
    }

    QUrl url;
    url.setScheme(link->tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(link->host, QUrl::StrictMode);
    url.setPort(link->port);
    const qsizetype query_mark = link->path.indexOf(QLatin1Char('?'));
    url.setPath(query_mark < 0 ? link->path : link->path.left(query_mark), QUrl::TolerantMode);
    if (query_mark >= 0)
        url.setQuery(link->path.mid(query_mark + 1), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || link->port < 1 || link->port > 65535) {
        _fail(QStringLiteral("Could not start the download."));
        return;
    }

    // A client of its own for each connection: nothing of one attempt (a
    // kept-alive connection, a request the client means to send again)
    // carries over into the next.
    _network = new QNetworkAccessManager(this);
    if (!_keeping_memory) {
        // What the client's thread allocates for the body is freed here, by the reads.
        disk_writes::keep_freed_memory();
        _keeping_memory = true;
    }
    // Redirects are followed by this service, which counts and joins them.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    _request_url = url;
    _connected = true;
    _requested = false;
    _phase = Phase::Connecting;
}

// Every chain of requests begins at the link; its redirects are counted afresh.
void Downloader::_connect_to_link()
{
    _redirects = 0;
    _connect(_url);
}

void Downloader::_request()
{
    _requested = true;
    _attempt_progressed = false;
    _resumed_from = _file_size(partial_path());
    _size_before_attempt = _resumed_from;
    // A partial file longer than the expected size cannot be continued.
    if (_whole_file_next || (_expected_size > 0 && _resumed_from > _expected_size))
        _resumed_from = 0;
    _whole_file_next = false;

    QNetworkRequest request(_request_url);
    request.setRawHeader("User-Agent", QByteArray("VelmoraLauncher/") + version::VERSION);
    request.setRawHeader("Accept", "*/*");
    // The bytes on disk must be the file's bytes: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    if (_resumed_from > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(_resumed_from) + "-");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);

    _reply = _network->get(request);
    if (!_reply) {
        _retry(QStringLiteral("Request failed."));
        return;
    }
    _reply->setReadBufferSize(_speed_limit > 0 ? std::max<qint64>(BODY_CHUNK, qint64(_speed_limit * LIMIT_BURST_S))
                                               : READ_BUFFER);
    _reply_length = -1;
    _reply_taken = 0;
    _reply_sends = 0;
    _reply_cut = -1;
    // The client sends a request again by itself when the connection closes
    // under it. Before any answer came that is harmless; after one, the new
    // answer may land in the reply already being read: only what arrived
    // before the second send belongs to the answer that was accepted.
    QNetworkReply* reply = _reply;
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (reply == _reply && ++_reply_sends > 1 && answered && _reply_cut < 0)
            _reply_cut = _reply_taken + reply->bytesAvailable();
    });
    _last_activity_ms = _clock.monotonic_ms();
}

void Downloader::_on_headers()
{
    const int code = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _last_activity_ms = _clock.monotonic_ms();
    qCDebug(lc_download) << "reply" << code << "to a request from byte" << _resumed_from;

    if (_is_redirect(code)) {
        _follow_redirect();
        return;
    }
    const ContentRange range = _content_range(_reply->rawHeader("Content-Range"));
    if (code == 416 && _resumed_from > 0) {
        _on_range_refused(range.total);
        return;
    }
    if (_refused(code))
        return;

    const bool append = code == 206 && _resumed_from > 0;
    // Appending anywhere but at the partial file's end would corrupt it.
    if (append && range.first != _resumed_from) {
        _ask_for_whole_file();
        return;
    }
    if (!append)
        _resumed_from = 0;
    const QVariant stated = _reply->header(QNetworkRequest::ContentLengthHeader);
    const std::optional<qint64> length = stated.isValid()
                                             ? std::optional<qint64>(std::max<qint64>(0, stated.toLongLong()))
                                             : std::nullopt;
    if (_exceeds_expected(length)) {
        _overran();
        return;
    }
    if (_expected_size == 0 && size_limit > 0 && length && *length > size_limit - _resumed_from) {
        _too_large();
        return;
    }
    _accept_reply(append, length);
}

// A redirect ends the attempt: its body is not read, the next hop is asked.
void Downloader::_follow_redirect()
{
    ++_redirects;
    const QString location = QString::fromUtf8(_reply->rawHeader("Location").trimmed());
    if (_redirects > MAX_REDIRECTS || location.isEmpty()) {
        _fail(QStringLiteral("Too many redirects."));
        return;
    }
    const std::optional<QString> next = _redirect_target(_url, location);
    if (!next) {
        _fail(QStringLiteral("The download was redirected to an insecure link."));
        return;
    }
    qCDebug(lc_download).noquote() << "redirected to" << _loggable(*next);
    _connect(*next);
}

// A 416 to a ranged request says the partial file reaches the end of the
// server's file. It is verified only when it can be the whole file: of the
// expected size, or, without one, of the size the server states (when it
// states one). Otherwise the file is asked for again from its start, and
// the partial file stays until that answer replaces it.
void Downloader::_on_range_refused(const std::optional<qint64>& stated_total)
{
    const bool whole = _expected_size > 0 ? _resumed_from == _expected_size : true;
    if (!whole || (stated_total && *stated_total != _resumed_from)) {
        _ask_for_whole_file();
        return;
    }
    _done_bytes = _resumed_from;
    _total_bytes = _resumed_from;
    _close();
    _begin_verify();
}

// True (and failed) for a code that delivers no file.
bool Downloader::_refused(int code)
{
    if (code == 401 || code == 403) {
        _fail(QStringLiteral("Download link expired. Press the button again."));
        return true;
    }
    if (code != 200 && code != 206) {
        _fail(QStringLiteral("Download failed (HTTP %1).").arg(code));
        return true;
    }
    return false;
}

// Whether the stated body would take the partial file past the expected size.
bool Downloader::_exceeds_expected(const std::optional<qint64>& length) const
{
    return _expected_size > 0 && length && *length > _expected_size - _resumed_from;
}

void Downloader::_accept_reply(bool append, const std::optional<qint64>& length)
{
    qint64 total = 0; // no length, or one no file can have
    if (_expected_size > 0)
        total = _expected_size;
    else if (length && *length <= std::numeric_limits<qint64>::max() - _resumed_from)
        total = _resumed_from + *length;
    // A disk that cannot take what is left is told before anything is
    // written; the partial file stays, to be continued once there is room.
    const QString folder = QFileInfo(_target).absolutePath();
    const qint64 free = free_space ? free_space(folder) : -1;
    if (total > _resumed_from && free >= 0 && free < total - _resumed_from) {
        _done_bytes = _file_size(partial_path());
        _total_bytes = total;
        _fail(disk_space::not_enough(folder, total - _resumed_from - free));
        return;
    }
    // A reply that starts the file over makes what was hashed meaningless;
    // the hash lets go of the file before it is emptied.
    if (!append)
        _follower.reset();
    if (!_open_output(append))
        return;
    _follow(!append);
    _redirects = 0;
    const bool chunked = _reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
    _ends_by_close = !length && !chunked;
    // A chunked body is measured against the expected size: the client cannot
    // tell its last chunk from a connection that closed.
    _reply_length = length ? *length : chunked && _expected_size > 0 ? _expected_size - _resumed_from : -1;
    _done_bytes = _resumed_from;
    _total_bytes = total;
    // A reply that can only end by a close without a total never completes:
    // its bytes earn back no retries, so such a server is not fetched from forever.
    _earns_retries = !(_ends_by_close && _total_bytes == 0);

    _speed_window.assign(1, {_clock.monotonic_ms(), _done_bytes});
    _phase = Phase::Downloading;
    _reserve();
    _read();
}

// The partial file cannot be continued: the next request goes to the link
// without a range, and the partial file is replaced only by its answer.
void Downloader::_ask_for_whole_file()
{
    _whole_file_next = true;
    _connect_to_link();
}

// The server sent, or stated, more than the expected size: what the partial
// file holds cannot be the file. It starts over, and the attempt counts as
// a failed one, so a server that always sends too much is not asked forever;
// the sentence then says what went wrong.
void Downloader::_overran()
{
    _close();
    _follower.reset();
    QFile::remove(partial_path());
    if (QFileInfo::exists(partial_path())) {
        _fail_to_write();
        return;
    }
    _done_bytes = 0;
    _attempt_progressed = false;
    _retry(QStringLiteral("The server sent more than the build's size (%1).").arg(byte_size::text(_expected_size)));
}

// A download without an expected size went past the bound: what it brought
// cannot be continued into anything sensible, so it goes.
void Downloader::_too_large()
{
    _close();
    _follower.reset();
    QFile::remove(partial_path());
    _done_bytes = 0;
    _fail(
        QStringLiteral("The server sent more than %1 without saying how large the build is. The download was stopped.")
            .arg(byte_size::text(size_limit)));
}

// A write that failed: when the disk is out of room the player is told so,
// with how much more the download needs, and the count is what the partial
// file holds. A partial file that a later attempt cannot complete (no size
// is known for it) is removed.
void Downloader::_write_failed()
{
    const bool no_space_left = _output.error() == QFileDevice::ResourceError;
    _close();
    _done_bytes = _file_size(partial_path());
    const QString folder = QFileInfo(_target).absolutePath();
    const qint64 free = free_space ? free_space(folder) : -1;
    const qint64 left = _total_bytes > 0 ? std::max<qint64>(0, _total_bytes - _done_bytes) : -1;
    const bool full = no_space_left || (free >= 0 && free < (left >= 0 ? left : BODY_CHUNK));
    if (!full) {
        _fail_to_write();
        return;
    }
    if (_total_bytes <= 0) {
        _follower.reset();
        QFile::remove(partial_path());
        _done_bytes = 0;
    }
    _fail(disk_space::not_enough(folder, left > 0 ? left - std::max<qint64>(0, free) : 0));
}

bool Downloader::_open_output(bool append)
{
    _output.setFileName(partial_path());
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
                                     | (append ? QIODevice::Append : QIODevice::Truncate);
    if (_output.open(mode)) {
        _written_back_to = _output.size();
        return true;
    }
    _fail_to_write();
    return false;
}

void Downloader::_fail_to_write()
{
    _fail(QStringLiteral("Could not write to %1 (disk full or no permission).")
              .arg(QDir::toNativeSeparators(QFileInfo(_target).absolutePath())));
}

// ---- the body ------------------------------------------------------------

void Downloader::_read()
{
    if (!disk_writes::finished(_reserving)) {
        _last_activity_ms = _clock.monotonic_ms();
        return;
    }
    if (_buffer.size() != BODY_CHUNK)
        _buffer.resize(BODY_CHUNK);
    // The cost of the work itself, not frame time: whole milliseconds of the
    // frame clock are too coarse for it.
    QElapsedTimer spent;
    spent.start();
    qint64 allowed = _allowance();
    for (int i = 0; i < CHUNKS_PER_FRAME && _delivering() && allowed > 0; ++i) {
        if (i > 0 && spent.nsecsElapsed() >= READ_BUDGET_MS * 1000000)
            break;
        const qint64 room = _room();
        if (room == 0) {
            if (_expected_size > 0)
                _overran();
            else
                _too_large();
            return;
        }
        const qint64 got = _reply->read(_buffer.data(), std::min(room, allowed));
        if (got <= 0)
            break;
        allowed -= got;
        if (_speed_limit > 0)
            _allowed -= double(got);
        _reply_taken += got;
        if (_output.write(_buffer.constData(), got) != got) {
            _write_failed();
            return;
        }
        _done_bytes += got;
        _last_activity_ms = _clock.monotonic_ms();
        _note_progress();
        _write_back();
    }
    if (_follower)
        _follower->written_to(_done_bytes);
    _measure_speed();

    const QNetworkReply* attempt = _reply;
    Q_EMIT progressed(_done_bytes, _total_bytes, _speed);
    // A listener may have paused, cancelled or restarted the download.
    if (_phase != Phase::Downloading || _reply != attempt)
        return;
    if (_total_bytes > 0 && _done_bytes >= _total_bytes && _body_over())
        _complete();
}

// What the next read may take: a chunk, no more than belongs to the accepted
// answer, and never past the expected size or, without one, the size limit
// (0 once it is reached).
qint64 Downloader::_room() const
{
    qint64 room = BODY_CHUNK;
    if (_reply_cut >= 0)
        room = std::min(room, _reply_cut - _reply_taken);
    if (_expected_size > 0)
        room = std::min(room, _expected_size - _done_bytes);
    else if (size_limit > 0)
        room = std::min(room, size_limit - _done_bytes);
    return std::max<qint64>(0, room);
}

// Only an attempt that leaves the partial file longer than it found it earns
// back the retries: a server that answers and then sends nothing new, or
// sends the same start again, is not asked forever.
void Downloader::_note_progress()
{
    if (_earns_retries && _done_bytes > _size_before_attempt)
        _attempt_progressed = true;
}

// A large file is written into space set aside first: allocated as it is
// written out, the disk's free space is read meanwhile, and writes to the
// file wait for that, in the frame. The reads wait (the connection holds what
// arrives) until the space is set aside.
void Downloader::_reserve()
{
    _reserving = 0;
    if (reserve_bytes > 0 && _total_bytes - _done_bytes >= reserve_bytes)
        _reserving = disk_writes::start_reserve(_output.handle(), _done_bytes, _total_bytes - _done_bytes);
}

void Downloader::_write_back()
{
    if (_done_bytes - _written_back_to < disk_writes::WRITEBACK_STEP)
        return;
    if (disk_writes::start_writeback(_output.handle(), _written_back_to, _done_bytes - _written_back_to))
        _written_back_to = _done_bytes;
}

void Downloader::_measure_speed()
{
    const qint64 now = _clock.monotonic_ms();
    _speed_window.emplace_back(now, _done_bytes);
    while (_speed_window.size() > 2 && now - _speed_window.front().first > SPEED_WINDOW_MS)
        _speed_window.pop_front();
    const double span = double(now - _speed_window.front().first) / 1000.0;
    if (span > 0.2)
        _speed = double(_done_bytes - _speed_window.front().second) / span;
}

// A body that ended short of the expected size is an interrupted one, and
// the partial file is never verified as whole.
void Downloader::_complete()
{
    if (_phase != Phase::Downloading)
        return;
    if (_expected_size > 0 && _done_bytes != _expected_size) {
        if (_done_bytes > _expected_size)
            _overran();
        else
            _retry(CONNECTION_CLOSED);
        return;
    }
    _close();
    _begin_verify();
}

// ---- verification and the end --------------------------------------------

// The hash that has followed the partial file since the reply (or a new
// one, when the file arrives from a range refused as already complete) is
// told the file's end; each frame then looks whether it is there. Without a
// thread for it the frames hash the file themselves, a few blocks each.
void Downloader::_begin_verify()
{
    _phase = Phase::Verifying;
    if (_expected_sha.isEmpty()) {
        _follower.reset();
        _finish();
        return;
    }
    const qint64 size = _file_size(partial_path());
    if (!QFileInfo(partial_path()).isFile()) {
        _follower.reset();
        _fail(QStringLiteral("The download went missing."));
        return;
    }
    if (!_follower)
        _follow(true);
    if (_follower) {
        _follower->finish(size);
        return;
    }
    _hash_file.setFileName(partial_path());
    if (!_hash_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        _fail(QStringLiteral("The download went missing."));
        return;
    }
    _hash = std::make_unique<runtime::crypto::Sha256>();
    _hash_ahead_to = 0;
}

// A hash to follow the partial file from its start, unless one already does
// and the file was continued. None without an expected hash.
void Downloader::_follow(bool from_scratch)
{
    if (from_scratch)
        _follower.reset();
    if (_expected_sha.isEmpty() || _follower || !hash_aside)
        return;
    _follower = file_hash::Follower::start(partial_path());
    if (_follower)
        _follower->written_to(_file_size(partial_path()));
}

void Downloader::_judge(const QString& digest)
{
    if (digest != _expected_sha) {
        QFile::remove(partial_path());
        _fail(QStringLiteral("The download was damaged (checksum mismatch). Press the button to try again."));
    } else {
        _finish();
    }
}

void Downloader::_hash_step()
{
    if (_follower) {
        if (_follower->failed()) {
            _follower.reset();
            _fail(QStringLiteral("The download went missing."));
            return;
        }
        if (const std::optional<QByteArray> digest = _follower->digest()) {
            _follower.reset();
            _judge(QString::fromLatin1(*digest));
            return;
        }
        Q_EMIT progressed(_total_bytes, _total_bytes, 0.0);
        return;
    }
    if (!_hash)
        return;
    if (_buffer.size() < CHUNK)
        _buffer.resize(CHUNK);
    // The file the next frames read is asked into the disk cache ahead of
    // them, should it have left it since it was written.
    const qint64 reading = _hash_file.pos();
    if (reading + HASH_AHEAD / 2 > _hash_ahead_to
        && disk_writes::start_readahead(_hash_file.handle(), std::max(reading, _hash_ahead_to),
                                        reading + HASH_AHEAD - std::max(reading, _hash_ahead_to)))
        _hash_ahead_to = reading + HASH_AHEAD;
    for (int i = 0; i < HASH_BLOCKS_PER_FRAME; ++i) {
        if (_hash_file.pos() >= _hash_file.size()) {
            const QString digest = QString::fromLatin1(_hash->hex_digest());
            _stop_hash();
            _judge(digest);
            return;
        }
        const qint64 got = _hash_file.read(_buffer.data(), CHUNK);
        if (got <= 0) {
            _stop_hash();
            _fail(QStringLiteral("The download went missing."));
            return;
        }
        _hash->add(_buffer.constData(), got);
    }
    Q_EMIT progressed(_total_bytes, _total_bytes, 0.0);
}

void Downloader::_finish()
{
    // One rename that replaces the target: it is never missing in between.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(partial_path().toStdU16String()),
                            std::filesystem::path(_target.toStdU16String()), error);
    if (error) {
        _fail(QStringLiteral("Could not finish the download."));
        return;
    }
    _phase = Phase::Done;
    qCDebug(lc_download) << "finished," << _done_bytes << "bytes";
    Q_EMIT finished(_target);
}

// ---- failures ------------------------------------------------------------

void Downloader::_retry(const QString& message)
{
    _close();
    if (_attempt_progressed)
        _retries = 0;
    _attempt_progressed = false;
    ++_retries;
    if (_retries > MAX_RETRIES) {
        _fail(message + PAUSED_SUFFIX);
        return;
    }
    _phase = Phase::Connecting;
    qCDebug(lc_download).noquote() << "attempt failed:" << message << "retry" << _retries << "at byte" << _done_bytes;
    _retry_timer = _clock.after(RETRY_DELAY_S * _retries, this, [this] {
        _retry_timer = 0;
        if (_phase == Phase::Connecting && !_connected)
            _connect_to_link();
    });
    Q_EMIT reconnecting(reconnect_attempt());
}

void Downloader::_fail(const QString& message)
{
    qCWarning(lc_download).noquote() << "failed:" << message << "at byte" << _done_bytes << "of" << _total_bytes;
    _close();
    _stop_hash();
    _phase = Phase::Failed;
    _failure = message;
    Q_EMIT failed(message);
}

void Downloader::_close()
{
    if (_retry_timer) {
        _clock.cancel(_retry_timer);
        _retry_timer = 0;
    }
    if (_keeping_memory) {
        // Before the connection goes: what it frees as it is deleted goes
        // back to the system rather than staying with the process.
        _keeping_memory = false;
        disk_writes::stop_keeping_freed_memory();
        // What is left free inside the heaps once it is gone. Owned by the
        // application, not by this service: a service deleted meanwhile
        // still hands it back.
        if (QObject* application = QCoreApplication::instance())
            _clock.after(TRIM_DELAY_S, application, [] { disk_writes::give_back_freed_memory(); });
        else
            disk_writes::give_back_freed_memory();
    }
    if (_reply) {
        QNetworkReply* reply = _reply;
        _reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    if (_network) {
        _network->deleteLater();
        _network = nullptr;
    }
    _connected = false;
    _requested = false;
    if (_output.isOpen()) {
        _output.flush();
        // Space set aside past what arrived is not kept for a resume; space
        // still being set aside stays until the file is resumed or removed.
        if (_reserving != 0 && disk_writes::finished(_reserving))
            _output.resize(_output.size());
        _output.close();
    }
    _reserving = 0;
}

void Downloader::_stop_hash()
{
    _hash.reset();
    if (_hash_file.isOpen())
        _hash_file.close();
}

} // namespace downloader

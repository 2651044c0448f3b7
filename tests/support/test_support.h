#pragma once

#include "runtime/frame_clock.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace test_support {

// Sets an environment variable (or removes it, for a null value) for as long
// as the object lives, then puts back what was there.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const QByteArray& value);
    ~EnvironmentValue();
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const char* _name;
    QByteArray _previous;
    bool _had = false;
};

// While it lives, no file this process writes can grow past `bytes`: a
// write beyond fails as it does on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(quint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    quint64 _previous = 0;
    void (*_handler)(int) = nullptr;
};

// A fresh user data folder for one test: VELMORA_USER_DATA points at it for
// as long as the object lives.
class TempUserData {
public:
    TempUserData();
    ~TempUserData();
    TempUserData(const TempUserData&) = delete;
    TempUserData& operator=(const TempUserData&) = delete;

    QString path() const { return _dir.path(); }
    QString file(const QString& relative) const { return _dir.filePath(relative); }

    void write(const QString& relative, const QByteArray& content) const;
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;

private:
    QTemporaryDir _dir;
    EnvironmentValue _user_data;
};

// Writes `content` to `path`, creating its folders; a test that cannot write
// its fixture stops. Returns `path`.
QString write_file(const QString& path, const QByteArray& content);
// The content of the file at `path`, or empty when it cannot be read.
QByteArray read_file(const QString& path);

// Processes events (network I/O, process output) until `done` holds or
// `timeout_ms` of real time passed. For waiting on I/O only: time-based
// behaviour is driven through a manual FrameClock.
bool wait_for_io(const std::function<bool()>& done, int timeout_ms = 20000);

// Runs frames of `step` seconds on a manual clock, processing I/O between
// them, until `done` holds or `max_frames` ran. Returns whether it held.
bool run_frames_until(runtime::FrameClock& clock, const std::function<bool()>& done, int max_frames = 600,
                      double step = 1.0 / 60.0);

// Runs frames on a manual clock until `done` holds or `real_ms` of real time
// passed, for flows that wait on loopback I/O through the clock's time-outs:
// each frame moves the clock by the real time since the last one (at most
// 1/60 s), so frame time never runs ahead of the network on a busy machine
// and no request times out early. The launcher's own delays are still
// driven by explicit ticks.
bool run_frames_with_io(runtime::FrameClock& clock, const std::function<bool()>& done, int real_ms = 20000);

} // namespace test_support

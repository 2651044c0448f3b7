#include "processes.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace runtime::processes {

bool is_running(qint64 pid)
{
    if (pid <= 0)
        return false;
    // A child that ended is a zombie until reaped; reap it so it reads as gone.
    int status = 0;
    const pid_t reaped = ::waitpid(pid_t(pid), &status, WNOHANG);
    if (reaped == pid_t(pid))
        return false;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

namespace {

// Children whose handle was dropped while they ran: reaped once they end, so
// none lingers as a zombie for the rest of the launcher's life.
std::vector<std::pair<pid_t, int>> _unfollowed;

int _pidfd_open(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the child `pid` (with its pidfd `fd`, or -1) has ended; reaps it.
bool _ended(pid_t pid, int fd)
{
    if (fd >= 0) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 0)
            return false;
        // Ended. Reap it unless something else in the process already did.
        ::waitpid(pid, nullptr, WNOHANG);
        return true;
    }
    // Without a pidfd: the child's id cannot be reused before it is reaped,
    // and reaping it here is what tells us it ended. If something else reaped
    // it (ECHILD), it has ended too.
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    return reaped != 0;
}

void _reap_unfollowed()
{
    std::erase_if(_unfollowed, [](const std::pair<pid_t, int>& child) {
        if (!_ended(child.first, child.second))
            return false;
        if (child.second >= 0)
            ::close(child.second);
        return true;
    });
}

std::vector<QByteArray> _encoded(const QStringList& texts)
{
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(texts.size()));
    for (const QString& text : texts)
        encoded.push_back(QFile::encodeName(text));
    return encoded;
}

std::vector<char*> _pointers(std::vector<QByteArray>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Spawns a direct child in a session of its own, with default signal
// handling and an empty signal mask whatever the launcher uses itself.
pid_t _spawn(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
             const QString& working_dir)
{
    std::vector<QByteArray> argv_texts = _encoded(QStringList{program} + arguments);
    std::vector<QByteArray> env_texts = _encoded(environment.toStringList());
    std::vector<char*> argv = _pointers(argv_texts);
    std::vector<char*> envp = _pointers(env_texts);
    const QByteArray path = QFile::encodeName(program);
    const QByteArray dir = QFile::encodeName(working_dir);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

} // namespace

ProcessHandle ProcessHandle::start(const QString& program, const QStringList& arguments,
                                   const QProcessEnvironment& environment, const QString& working_dir)
{
    _reap_unfollowed();
    ProcessHandle handle;
    const pid_t pid = _spawn(program, arguments, environment, working_dir);
    if (pid <= 0)
        return handle;
    handle._pid = pid;
    // Race-free: the child cannot be reaped, so its id cannot be reused, before
    // we wait for it.
    handle._handle = _pidfd_open(pid);
    return handle;
}

bool ProcessHandle::running()
{
    if (_pid <= 0)
        return false;
    if (!_ended(pid_t(_pid), int(_handle)))
        return true;
    if (_handle >= 0)
        ::close(int(_handle));
    _handle = -1;
    _pid = 0;
    return false;
}

void ProcessHandle::_release()
{
    if (_pid > 0)
        _unfollowed.emplace_back(pid_t(_pid), int(_handle));
    _pid = 0;
    _handle = -1;
    _reap_unfollowed();
}

} // namespace runtime::processes

#include "processes.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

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

} // namespace runtime::processes

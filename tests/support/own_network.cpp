/*
 * Forks a child that moves into a fresh network namespace, runs the body there and sends its
 * result text back through a pipe. The parent reads to the end of the pipe, then reaps the child
 * and uses its exit status to tell a missing namespace from a body that ran.
 */
#include "support/own_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Exit status by which the child tells the parent that the body was not run.
constexpr int kUnavailable = 77;

bool enter_own_network() {
    // As root a network namespace alone; otherwise inside a user namespace,
    // which gives the rights over it (the child has a single thread, as
    // unshare requires).
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first so that adding IFF_UP keeps the others.
    bool up = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    close(fd);
    return up;
}

}  // namespace

std::string run_in_own_network(const std::function<std::string()>& body, bool& available) {
    available = false;
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return "no child process";
    }
    if (pid == 0) {
        close(p[0]);
        if (!enter_own_network()) _exit(kUnavailable);
        const std::string result = body();
        size_t at = 0;
        while (at < result.size()) {
            const ssize_t n = write(p[1], result.data() + at, result.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        _exit(0);  // no test framework teardown in the child
    }
    // Unless the parent drops its own write end, read() below never reports the end of the data.
    // Reading comes before waitpid() because a child with more text than the pipe holds blocks
    // until someone reads.
    close(p[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "child lost";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) return "";
    available = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally; so far: " + result;
    return result;
}

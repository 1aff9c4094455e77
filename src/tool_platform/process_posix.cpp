// Child processes on POSIX: posix_spawn of /bin/sh -c, a non-blocking pipe
// for the input, waitpid for the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tool_platform/process.h"
#include "tool_platform/process_environment.h"

extern char** environ;

namespace tarnpoll {

namespace {

// How often a wait with a limit looks at the child.
constexpr int look_interval_ms = 5;

struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    spawn_setup() {
        if (::posix_spawn_file_actions_init(&actions) != 0) return;
        if (::posix_spawnattr_init(&attributes) != 0) {
            ::posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
    }
    ~spawn_setup() {
        if (!ready) return;
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

void set_signal_defaults(spawn_setup& setup, bool stop_signals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (stop_signals) {
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
    }
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF);
}

void close_input(child_process& child) {
    if (child.input >= 0) ::close(static_cast<int>(child.input));
    child.input = -1;
    child.pending.clear();
    child.fed = 0;
}

// A write to a pipe whose reader has gone must not end the program: SIGPIPE
// is blocked for it, and one it raised is taken before it is unblocked.
long write_without_sigpipe(int fd, const char* data, std::size_t n) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigset_t pending;
    ::sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do {
        written = ::write(fd, data, n);
    } while (written < 0 && errno == EINTR);
    int saved = errno;
    if (written < 0 && saved == EPIPE && !was_pending) {
        timespec none{0, 0};
        ::sigtimedwait(&pipe_only, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return static_cast<long>(written);
}

process_end end_of(int status) {
    process_end end;
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// The child's end without waiting: true once it has ended (or can't be
// waited for any more).
bool reaped(child_process& child, bool block, process_end& end) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(static_cast<pid_t>(child.id), &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    end = done > 0 ? end_of(status) : process_end{};
    child.id = -1;
    close_input(child);
    return true;
}

void pause_ms(int milliseconds) {
    timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

}  // namespace

bool start_process(const process_options& options, child_process& child, int& error) {
    child = child_process{};
    spawn_setup setup;
    if (!setup.ready) {
        error = ENOMEM;
        return false;
    }
    set_signal_defaults(setup, options.stop_signals_default);
    if (options.own_group) {
        ::posix_spawnattr_setpgroup(&setup.attributes, 0);
        short flags = 0;
        ::posix_spawnattr_getflags(&setup.attributes, &flags);
        ::posix_spawnattr_setflags(&setup.attributes,
                                   static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    }
    int in[2] = {-1, -1};
    if (options.feed_input) {
        if (::pipe2(in, O_CLOEXEC) != 0) {
            error = errno;
            return false;
        }
        ::posix_spawn_file_actions_adddup2(&setup.actions, in[0], 0);
    }
    if (options.output_to_error) ::posix_spawn_file_actions_adddup2(&setup.actions, 2, 1);
    std::vector<std::string> entries;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        entries = child_environment(environ, options.environment, false);
        for (std::string& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string command(options.command);
    char* argv[] = {shell, dash_c, command.data(), nullptr};
    pid_t pid;
    int started = ::posix_spawn(&pid, shell, &setup.actions, &setup.attributes, argv,
                                envp.empty() ? environ : envp.data());
    if (in[0] >= 0) ::close(in[0]);
    if (started != 0) {
        if (in[1] >= 0) ::close(in[1]);
        error = started;
        return false;
    }
    child.id = pid;
    child.group = options.own_group;
    if (in[1] >= 0) {
        ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
        child.input = in[1];
        child.pending.assign(options.input);
        feed_process_input(child);
    }
    return true;
}

bool feed_process_input(child_process& child) {
    if (child.input < 0) return false;
    int fd = static_cast<int>(child.input);
    while (child.fed < child.pending.size()) {
        long n = write_without_sigpipe(fd, child.pending.data() + child.fed,
                                       child.pending.size() - child.fed);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) break;  // the child has closed its end: what is left is not read
        child.fed += static_cast<std::size_t>(n);
    }
    close_input(child);
    return false;
}

bool wait_process(child_process& child, int timeout_ms, process_end& end) {
    if (child.id < 0) {
        end = process_end{};
        return true;
    }
    using clock = std::chrono::steady_clock;
    const clock::time_point until = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        bool feeding = feed_process_input(child);
        // Without input to feed and without a limit, the wait is the
        // system's own.
        if (reaped(child, !feeding && timeout_ms < 0, end)) return true;
        int step = look_interval_ms;
        if (timeout_ms >= 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
            if (left <= 0) return false;
            if (left < step) step = static_cast<int>(left);
        }
        if (feeding) {
            pollfd entry{static_cast<int>(child.input), POLLOUT, 0};
            ::poll(&entry, 1, step);
        } else {
            pause_ms(step);
        }
    }
}

namespace {

// The child, or its whole group while its leader has not been waited for
// (the group's id is the leader's pid, which stays taken until then).
void signal_child(const child_process& child, int number) {
    auto pid = static_cast<pid_t>(child.id);
    if (child.group) ::kill(-pid, number);
    ::kill(pid, number);
}

}  // namespace

void terminate_process(child_process& child, process_end& end) {
    if (child.id < 0) {
        end = process_end{};
        return;
    }
    signal_child(child, SIGKILL);
    reaped(child, true, end);
}

bool stop_process(child_process& child, int grace_ms, process_end& end) {
    if (child.id < 0) {
        end = process_end{};
        return true;
    }
    close_input(child);
    signal_child(child, SIGTERM);
    // The leader's end is looked at without waiting for it: until it is
    // waited for, its pid, and so the group's id, can name nothing else,
    // and what it left of its group is ended by that id.
    auto pid = static_cast<pid_t>(child.id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    bool exited = false;
    while (true) {
        siginfo_t info{};
        int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid == pid) {
            exited = true;
            break;
        }
        if ((rc < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until) break;
        pause_ms(look_interval_ms);
    }
    signal_child(child, SIGKILL);
    reaped(child, true, end);
    return exited;
}

}  // namespace tarnpoll

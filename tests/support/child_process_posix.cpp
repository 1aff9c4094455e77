#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

extern char** environ;

namespace tarnpoll {

namespace {

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int open_output(const std::string& path) {
    if (path.empty()) return ::open("/dev/null", O_WRONLY);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// In the child: set up the streams and the directory, then exec. Only
// async-signal-safe calls after fork.
[[noreturn]] void exec_child(const child_options& options, char** argv, char** envp, int out_fd,
                             int err_fd, const cpu_set_t* processors) {
    // The child starts with the default for SIGPIPE whatever the test
    // process does with it, as a program started from a shell would.
    ::signal(SIGPIPE, SIG_DFL);
    if (processors != nullptr && ::sched_setaffinity(0, sizeof *processors, processors) != 0)
        ::_exit(126);
    int in_fd = ::open("/dev/null", O_RDONLY);
    if (in_fd >= 0) ::dup2(in_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0)
        ::_exit(126);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

std::vector<char*> make_argv(const child_options& options) {
    std::vector<char*> argv;
    for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The inherited environment plus the extra entries, built before fork.
struct environment_block {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
    explicit environment_block(const child_options& options) {
        // An added entry replaces an inherited one of the same name.
        auto same_name = [](const std::string& a, const char* b) {
            std::size_t eq = a.find('=');
            return eq != std::string::npos && std::strncmp(a.c_str(), b, eq + 1) == 0;
        };
        for (char** e = environ; *e != nullptr; ++e) {
            bool replaced = false;
            for (const std::string& extra : options.environment)
                replaced = replaced || same_name(extra, *e);
            if (!replaced) entries.emplace_back(*e);
        }
        entries.insert(entries.end(), options.environment.begin(), options.environment.end());
        for (std::string& entry : entries) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
    }
};

// The first processor of the caller's: the set of a child that may use one.
bool first_processor(cpu_set_t& set) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mine)) continue;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return true;
    }
    return false;
}

child_result decode_status(int status) {
    child_result result;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

child_result run_child(const child_options& options) {
    std::vector<char*> argv = make_argv(options);
    int out_fd = -1;
    int gone_reader = -1;
    if (options.stdout_reader_gone) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
        gone_reader = pipe_fds[0];
        out_fd = pipe_fds[1];
    } else {
        out_fd = open_output(options.stdout_path);
    }
    int err_fd = options.stderr_path == options.stdout_path && !options.stdout_path.empty()
                     ? ::dup(out_fd)
                     : open_output(options.stderr_path);
    environment_block env(options);
    cpu_set_t one;
    if (options.one_processor && !first_processor(one)) return {};
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(options, argv.data(), env.pointers.data(), out_fd, err_fd,
                   options.one_processor ? &one : nullptr);
    if (gone_reader >= 0) ::close(gone_reader);
    ::close(out_fd);
    ::close(err_fd);
    child_result result;
    if (pid < 0) return result;
    child_handle child{pid};
    int timeout_ms = static_cast<int>(options.timeout_seconds * 1000);
    if (wait_child(child, result, timeout_ms)) return result;
    ::kill(pid, SIGKILL);
    wait_child(child, result, 10000);
    result.timed_out = true;
    return result;
}

child_handle start_child(const child_options& options, int* stdout_fd) {
    std::vector<char*> argv = make_argv(options);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    int err_fd = open_output(options.stderr_path);
    environment_block env(options);
    cpu_set_t one;
    bool narrowed = options.one_processor && first_processor(one);
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(options, argv.data(), env.pointers.data(), pipe_fds[1], err_fd,
                   narrowed ? &one : nullptr);
    ::close(pipe_fds[1]);
    ::close(err_fd);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return {};
    }
    *stdout_fd = pipe_fds[0];
    return {pid};
}

bool read_line(int fd, std::string& line, int timeout_ms) {
    line.clear();
    double deadline = now_seconds() + timeout_ms / 1000.0;
    while (true) {
        int left = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, left) <= 0) continue;
        char c;
        ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

long read_some(int fd, char* buffer, std::size_t n, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready <= 0) return -1;
    ssize_t got = ::read(fd, buffer, n);
    return got < 0 ? -1 : static_cast<long>(got);
}

void signal_child(const child_handle& child, int signal_number) {
    if (child.pid > 0) ::kill(child.pid, signal_number);
}

bool wait_child(child_handle& child, child_result& result, int timeout_ms) {
    if (child.pid <= 0) return true;
    double deadline = now_seconds() + timeout_ms / 1000.0;
    while (true) {
        int status;
        rusage usage{};
        pid_t done = ::wait4(child.pid, &status, WNOHANG, &usage);
        if (done == child.pid) {
            result = decode_status(status);
            result.peak_rss_kib = usage.ru_maxrss;  // KiB on Linux
            child.pid = -1;
            return true;
        }
        if (now_seconds() > deadline) return false;
        timespec pause{0, 2000000};
        ::nanosleep(&pause, nullptr);
    }
}

child_result stop_child(child_handle& child, int grace_ms) {
    child_result result;
    if (child.pid <= 0) return result;
    ::kill(child.pid, SIGTERM);
    if (wait_child(child, result, grace_ms)) return result;
    ::kill(child.pid, SIGKILL);
    wait_child(child, result, 10000);
    return result;
}

std::string make_temp_directory(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return {};
    return buffer.data();
}

void remove_tree(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir != nullptr) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string full = path + "/" + name;
            struct stat info {};
            if (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                remove_tree(full);
            else
                ::unlink(full.c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

int count_open_descriptors(int pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

bool process_stopped(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) return line.find('T') != std::string::npos;
    }
    return false;
}

void close_descriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace tarnpoll

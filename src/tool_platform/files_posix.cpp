// The client's files on POSIX: stat, mkstemp beside the name, rename, and the
// signal handler that removes what is half-written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_platform/files.h"

namespace tarnpoll {

namespace {

// The registered temporaries. Changed only with SIGINT and SIGTERM blocked,
// so the handler never sees a list in the middle of a change; the handler
// itself only reads it and calls unlink, which is async-signal-safe.
std::vector<std::string>* registered = nullptr;

struct signals_blocked {
    sigset_t old;
    signals_blocked() {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGINT);
        sigaddset(&both, SIGTERM);
        sigprocmask(SIG_BLOCK, &both, &old);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void drop_registration(const char* path) {
    signals_blocked blocked;
    if (registered == nullptr) return;
    for (auto i = registered->begin(); i != registered->end(); ++i) {
        if (*i == path) {
            registered->erase(i);
            return;
        }
    }
}

extern "C" void remove_and_end(int signal_number) {
    if (registered != nullptr)
        for (const std::string& path : *registered) ::unlink(path.c_str());
    // Then the signal ends the process as it would have without us: the
    // parent sees the same status.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

file_kind kind_of_file(const char* name) {
    struct stat info {};
    if (::stat(name, &info) != 0) return errno == ENOENT ? file_kind::absent : file_kind::other;
    return S_ISREG(info.st_mode) ? file_kind::regular : file_kind::other;
}

bool file_writable(const char* name, int& error) {
    int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

bool create_if_absent(const char* name, int& error) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

std::FILE* open_temporary_beside(const char* name, std::string& temporary, int& error) {
    // ".NAME.XXXXXX" in the folder of name: hidden, and never a name that
    // the program itself writes.
    std::string path(name);
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    struct stat info {};
    bool exists = ::stat(name, &info) == 0;
    int fd;
    {
        // Registered before the signal can come between the creation and
        // the registration.
        signals_blocked blocked;
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        if (registered == nullptr) registered = new std::vector<std::string>;
        registered->push_back(pattern);
    }
    // mkstemp makes it 0600; the new file gets what the old one had, or
    // what a new file gets.
    mode_t mode;
    if (exists) {
        mode = info.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        error = errno;
        ::close(fd);
        remove_temporary(pattern.c_str());
        return nullptr;
    }
    temporary = pattern;
    return stream;
}

bool replace_with_temporary(const char* temporary, const char* name, int& error) {
    if (::rename(temporary, name) != 0) {
        error = errno;
        return false;
    }
    drop_registration(temporary);
    return true;
}

void remove_temporary(const char* temporary) {
    ::unlink(temporary);
    drop_registration(temporary);
}

void remove_temporaries_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        ::sigaction(signal_number, nullptr, &old);
        // A signal the caller ignores stays ignored (a run started with
        // nohup, or in the background of a shell without job control).
        if (old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace tarnpoll

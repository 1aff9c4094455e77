// The client's files on POSIX: lstat and the rule for links, mkostemp beside
// the name with flock as the sign of a live temporary, fsync and rename,
// the spool of a file written in place, and the signal handler that removes
// or cuts back what is half-written.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_platform/files.h"
#include "tool_platform/temporary_name.h"

namespace tarnpoll {

namespace {

// The signals whose default action ends the process. Program faults
// (SIGSEGV, SIGABRT, ...) are left alone: a process in that state should
// not go on touching files.
std::vector<int> ending_signals() {
    std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                             SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
#ifdef SIGPOLL
    list.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
    list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
#endif
    return list;
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals()) sigaddset(&set, s);
    return set;
}

// What a signal must do to a file before the process ends.
struct registration {
    std::string path;     // removed (a temporary, or a file this run made and has not filled)
    int descriptor = -1;  // or cut back to length (a file appended to)
    off_t length = 0;
};

// Changed only with the ending signals blocked, so the handler never sees
// the list in the middle of a change; the handler only reads it and calls
// unlink and ftruncate, which are async-signal-safe.
std::vector<registration>* registered = nullptr;

struct signals_blocked {
    sigset_t old;
    signals_blocked() {
        static const sigset_t set = ending_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;
};

// Callers hold signals_blocked.
void add_registration(registration entry) {
    if (registered == nullptr) registered = new std::vector<registration>;
    registered->push_back(std::move(entry));
}

void drop_path(const std::string& path) {
    if (registered == nullptr) return;
    for (auto i = registered->begin(); i != registered->end(); ++i) {
        if (i->descriptor < 0 && i->path == path) {
            registered->erase(i);
            return;
        }
    }
}

registration* find_descriptor(int descriptor) {
    if (registered == nullptr) return nullptr;
    for (registration& entry : *registered)
        if (entry.descriptor == descriptor) return &entry;
    return nullptr;
}

void drop_descriptor(int descriptor) {
    if (registered == nullptr) return;
    for (auto i = registered->begin(); i != registered->end(); ++i) {
        if (i->descriptor == descriptor) {
            registered->erase(i);
            return;
        }
    }
}

void clean_up_without_blocking() {
    if (registered == nullptr) return;
    for (const registration& entry : *registered) {
        if (entry.descriptor >= 0)
            (void)::ftruncate(entry.descriptor, entry.length);
        else
            ::unlink(entry.path.c_str());
    }
}

extern "C" void clean_up_and_end(int signal_number) {
    clean_up_without_blocking();
    // Then the signal ends the process as it would have without us: the
    // parent sees the same status. It is blocked while its handler runs, so
    // it is delivered at the unblocking.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// The folder part of name with its '/', and the rest.
void split_name(const std::string& name, std::string& folder, std::string& base) {
    std::size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
}

std::size_t longest_name_in(const std::string& folder) {
    long most = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : 255;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Temporaries of base that no live run holds: a run keeps an exclusive
// flock on its temporary from the moment it makes it until it renames or
// removes it, so one whose lock can be had was left by a run that was
// killed. Only files of the user who runs the program, or of the owner of
// the file they would replace, are looked at.
void remove_leftovers(const std::string& folder, const std::string& base, std::size_t name_max,
                      const struct stat* old) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    int dir_fd = ::dirfd(dir);
    uid_t me = ::geteuid();
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!is_temporary_of(name, base, name_max)) continue;
        struct stat seen {};
        if (::fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode))
            continue;
        if (seen.st_uid != me && (old == nullptr || seen.st_uid != old->st_uid)) continue;
        int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dir_fd, name, O_RDONLY | flags);
        if (fd < 0) fd = ::openat(dir_fd, name, O_WRONLY | flags);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat now {};
        if (::fstat(fd, &opened) == 0 && same_file(opened, seen) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, seen))
            ::unlinkat(dir_fd, name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The kernel's protected_symlinks rule, everywhere and for root too: a link
// that another user made is not followed.
bool may_follow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Makes a temporary from pattern (ending in the random part) and locks it.
// -1 with the errno value; the temporary is registered.
int make_locked_temporary(const std::string& pattern, std::string& path, int& error) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        path = pattern;
        int fd;
        {
            // Registered before a signal can come between the creation and
            // the registration.
            signals_blocked blocked;
            fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd < 0) {
                error = errno;
                return -1;
            }
            add_registration({path, -1, 0});
        }
        // Between mkostemp and the lock, another run may have taken it for
        // a leftover and removed it: then the name is no longer ours.
        struct stat mine {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && same_file(mine, named))
            return fd;
        {
            signals_blocked blocked;
            drop_path(path);
        }
        ::close(fd);
    }
    error = EEXIST;
    return -1;
}

// Flushes stream and reports the first failure of its writes.
bool flushed(std::FILE* stream, int& error) {
    errno = 0;
    if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return true;
    error = errno != 0 ? errno : EIO;
    return false;
}

// The stream of an open descriptor, writing at position.
std::FILE* stream_at(int fd, off_t position, int& error) {
    if (::lseek(fd, position, SEEK_SET) < 0) {
        error = errno;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) error = errno;
    return stream;
}

void start_appending(int fd, off_t length) {
    signals_blocked blocked;
    add_registration({"", fd, length});
}

std::FILE* open_spool(int& error) {
    int fd = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without O_TMPFILE: a named one, gone at once.
        std::string path = std::string(P_tmpdir) + "/.tarnpoll-spool.XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    std::FILE* spool = ::fdopen(fd, "w+b");
    if (spool == nullptr) {
        error = errno;
        ::close(fd);
    }
    return spool;
}

void clear_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

bool kind_of_file(const char* name, file_kind& kind, int& error) {
    struct stat info {};
    if (::lstat(name, &info) != 0) {
        // Anything but a missing name: opening it gives the reason.
        kind = errno == ENOENT ? file_kind::absent : file_kind::other;
        return true;
    }
    if (S_ISLNK(info.st_mode)) {
        if (!may_follow(info)) {
            error = EACCES;
            return false;
        }
        if (::stat(name, &info) != 0) {
            if (errno == ENOENT) {
                error = ENOENT;
                return false;
            }
            kind = file_kind::other;
            return true;
        }
        kind = S_ISREG(info.st_mode)    ? file_kind::linked
               : S_ISFIFO(info.st_mode) ? file_kind::fifo
                                        : file_kind::other;
        return true;
    }
    kind = S_ISREG(info.st_mode)    ? file_kind::regular
           : S_ISFIFO(info.st_mode) ? file_kind::fifo
                                    : file_kind::other;
    return true;
}

bool file_writable(const char* name, int& error) {
    if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0) return true;
    error = errno;
    return false;
}

bool create_new_file(const char* name, int& error) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

std::FILE* open_temporary_beside(const char* name, std::string& temporary, int& error) {
    std::string folder, base;
    split_name(name, folder, base);
    std::size_t name_max = longest_name_in(folder);
    struct stat old {};
    bool exists = ::lstat(name, &old) == 0 && S_ISREG(old.st_mode);
    remove_leftovers(folder, base, name_max, exists ? &old : nullptr);
    std::string pattern = temporary_name(base, static_cast<unsigned long>(::getpid()), name_max);
    if (pattern.empty()) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    std::string path;
    int fd = make_locked_temporary(folder + pattern, path, error);
    if (fd < 0) return nullptr;
    auto give_up = [&](int cause) {
        error = cause;
        std::FILE* none = nullptr;
        ::close(fd);
        ::unlink(path.c_str());
        signals_blocked blocked;
        drop_path(path);
        return none;
    };
    if (exists) {
        // The owner and group first (a change of owner clears the set-ID
        // bits), then the permissions. Network bytes never make a
        // set-user-ID, set-group-ID or sticky file, whoever runs this.
        struct stat mine {};
        if (::fstat(fd, &mine) != 0) return give_up(errno);
        if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return give_up(errno);
        if (::fchmod(fd, old.st_mode & 0777) != 0) return give_up(errno);
    } else if (::fchmod(fd, new_file_mode()) != 0) {
        return give_up(errno);
    }
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) return give_up(errno);
    temporary = path;
    return stream;
}

bool put_temporary_in_place(std::FILE*& stream, std::string& temporary, const char* name,
                            bool keep_open, std::int64_t& committed,
                            std::vector<std::string>& unsynced_folders, int& error) {
    int fd = ::fileno(stream);
    bool ok = flushed(stream, error);
    // On disk before the rename: else a crash soon after may show the new
    // name with no content.
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    off_t length = ok ? ::lseek(fd, 0, SEEK_END) : 0;
    if (ok) {
        signals_blocked blocked;
        if (::rename(temporary.c_str(), name) != 0) {
            error = errno;
            ok = false;
        } else {
            drop_path(temporary);
            if (keep_open) add_registration({"", fd, length});
        }
    }
    if (!ok) {
        remove_temporary(stream, temporary);
        return false;
    }
    temporary.clear();
    std::string folder, base;
    split_name(name, folder, base);
    if (folder.empty()) folder = ".";
    if (std::find(unsynced_folders.begin(), unsynced_folders.end(), folder) ==
        unsynced_folders.end())
        unsynced_folders.push_back(folder);
    if (keep_open) {
        committed = length;
    } else {
        std::fclose(stream);
        stream = nullptr;
    }
    return true;
}

void sync_folders(std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        // The renames are done either way: some file systems refuse to sync
        // a folder, and nothing could be undone if this failed.
        (void)::fsync(fd);
        ::close(fd);
    }
    folders.clear();
}

void remove_temporary(std::FILE*& stream, std::string& temporary) {
    if (!temporary.empty()) {
        signals_blocked blocked;
        ::unlink(temporary.c_str());
        drop_path(temporary);
    }
    temporary.clear();
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
}

bool open_in_place(in_place_file& file, const char* name, in_place_name how, int& error) {
    file = in_place_file{};
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (how == in_place_name::created) {
        signals_blocked blocked;
        file.target = ::open(name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (file.target >= 0) {
            file.created = name;
            add_registration({name, -1, 0});
        }
    } else {
        // O_NONBLOCK in case the name became a FIFO since it was looked at.
        if (how == in_place_name::existing) flags |= O_NOFOLLOW;
        file.target = ::open(name, flags | O_NONBLOCK);
        if (file.target >= 0) clear_nonblocking(file.target);
    }
    if (file.target < 0) {
        error = errno;
        return false;
    }
    if (how == in_place_name::through_link) {
        // Still a link that may be followed, and to the file opened: not one
        // put in its place since kind_of_file looked.
        struct stat link {};
        struct stat named {};
        struct stat opened {};
        if (::lstat(name, &link) != 0 || !S_ISLNK(link.st_mode) || !may_follow(link) ||
            ::stat(name, &named) != 0 || ::fstat(file.target, &opened) != 0 ||
            !same_file(named, opened)) {
            ::close(file.target);
            file.target = -1;
            error = EACCES;
            return false;
        }
    }
    struct stat info {};
    if (::fstat(file.target, &info) == 0 && (info.st_mode & 07000) != 0)
        (void)::fchmod(file.target, info.st_mode & 0777);
    file.spool = open_spool(error);
    if (file.spool == nullptr) {
        drop_in_place(file);
        return false;
    }
    return true;
}

bool write_in_place(in_place_file& file, bool keep_open, std::FILE*& stream,
                    std::int64_t& committed, int& error) {
    if (!flushed(file.spool, error)) return false;
    int from = ::fileno(file.spool);
    off_t length = ::lseek(from, 0, SEEK_END);
    if (length < 0) {
        error = errno;
        return false;
    }
    struct stat info {};
    if (length > 0 && ::fstat(file.target, &info) == 0 && length > info.st_size) {
        // The room first: a disk that cannot take the new content fails
        // here, with the old content still whole.
        if (::fallocate(file.target, FALLOC_FL_KEEP_SIZE, 0, length) != 0 &&
            (errno == ENOSPC || errno == EDQUOT)) {
            error = errno;
            return false;
        }
    }
    char buffer[1 << 16];
    for (off_t at = 0; at < length;) {
        ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            ssize_t n =
                ::pwrite(file.target, buffer + put, static_cast<std::size_t>(got - put), at + put);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return false;
            }
            put += n;
        }
        at += got;
    }
    if (::ftruncate(file.target, length) != 0 || ::fsync(file.target) != 0) {
        error = errno;
        return false;
    }
    std::fclose(file.spool);
    file.spool = nullptr;
    if (!file.created.empty()) {
        signals_blocked blocked;
        drop_path(file.created);
        file.created.clear();
    }
    int target = file.target;
    file.target = -1;
    if (!keep_open) {
        ::close(target);
        stream = nullptr;
        return true;
    }
    stream = stream_at(target, length, error);
    if (stream == nullptr) {
        ::close(target);
        return false;
    }
    start_appending(target, length);
    committed = length;
    return true;
}

void drop_in_place(in_place_file& file) {
    if (file.spool != nullptr) std::fclose(file.spool);
    file.spool = nullptr;
    if (!file.created.empty()) {
        signals_blocked blocked;
        ::unlink(file.created.c_str());
        drop_path(file.created);
    }
    file.created.clear();
    if (file.target >= 0) ::close(file.target);
    file.target = -1;
}

bool commit_appended(std::FILE* stream, std::int64_t& committed, int& error) {
    int fd = ::fileno(stream);
    if (!flushed(stream, error)) return false;
    if (::fdatasync(fd) != 0) {
        error = errno;
        return false;
    }
    off_t length = ::lseek(fd, 0, SEEK_CUR);
    if (length < 0) {
        error = errno;
        return false;
    }
    signals_blocked blocked;
    if (registration* entry = find_descriptor(fd)) entry->length = length;
    committed = length;
    return true;
}

void cut_back_appended(std::FILE*& stream, std::int64_t committed) {
    if (stream == nullptr) return;
    signals_blocked blocked;
    // The bytes still in the stream's buffer are written by the close, at
    // the stream's position: the file is cut after it.
    int fd = ::fileno(stream);
    int copy = ::dup(fd);
    drop_descriptor(fd);
    std::fclose(stream);
    stream = nullptr;
    if (copy >= 0) {
        (void)::ftruncate(copy, committed);
        (void)::fdatasync(copy);
        ::close(copy);
    }
}

void close_appended(std::FILE*& stream) {
    if (stream == nullptr) return;
    {
        signals_blocked blocked;
        drop_descriptor(::fileno(stream));
    }
    std::fclose(stream);
    stream = nullptr;
}

std::FILE* open_directly(const char* name, int& error) {
    // Non-blocking for the open alone: a FIFO without a reader fails with
    // ENXIO instead of waiting for one.
    int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    clear_nonblocking(fd);
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        error = errno;
        ::close(fd);
    }
    return stream;
}

void remove_temporaries_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = clean_up_and_end;
    action.sa_mask = ending_set();
    for (int signal_number : ending_signals()) {
        struct sigaction old {};
        if (::sigaction(signal_number, nullptr, &old) != 0) continue;
        // A signal the caller ignores stays ignored (a run started with
        // nohup, or in the background of a shell without job control), and
        // one that something else already handles stays so.
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void clean_up_registered_files() {
    signals_blocked blocked;
    clean_up_without_blocking();
}

}  // namespace tarnpoll

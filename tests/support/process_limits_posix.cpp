// The POSIX side of process_limits.h: poll, and the limits of setrlimit.
#include "support/process_limits.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace tarnpoll::testing {

int wait_any(std::vector<socket_wait>& waits, int timeout_ms) {
    std::vector<pollfd> fds(waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        fds[i].fd = static_cast<int>(waits[i].socket);
        fds[i].events = static_cast<short>(((waits[i].events & wait_read) != 0 ? POLLIN : 0) |
                                           ((waits[i].events & wait_write) != 0 ? POLLOUT : 0));
        // Cleared before the wait, so that after a time-out or a failed poll no entry keeps a mark
        // from an earlier call.
        waits[i].ready = false;
    }
    int n;
    // A signal restarts the wait with the full timeout_ms, so interrupted waits can last longer
    // than that in all.
    do {
        n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    // poll also reports POLLERR, POLLHUP and POLLNVAL unasked, hence the test for any bit rather
    // than for the requested ones.
    for (std::size_t i = 0; i < waits.size(); ++i) waits[i].ready = fds[i].revents != 0;
    return n;
}

bool use_up_descriptors() {
    // open gives the lowest free descriptor.
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return false;
    ::close(lowest);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // The limit is one above the highest descriptor allowed: if 7 is the lowest free one, a limit
    // of 7 leaves 0 to 6, all in use. Descriptors already open above it stay usable.
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool free_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool limit_address_space(std::size_t headroom) {
    // VmSize, in KiB, of /proc/self/status.
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t used_kib = 0;
    // Each turn reads the first word of a line and skips the rest of it.
    while (status >> key) {
        if (key == "VmSize:") {
            status >> used_kib;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    if (used_kib == 0) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // With 10000 KiB in use and a headroom of 1048576, the limit becomes 10240000 + 1048576 =
    // 11288576 bytes.
    limit.rlim_cur = static_cast<rlim_t>(used_kib * 1024 + headroom);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace tarnpoll::testing

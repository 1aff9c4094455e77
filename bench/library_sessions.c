/* Helper of bench/library-bench: the non-blocking form of libtarnpoll. N
 * queries on N sessions, all started at once and driven from this one
 * thread with poll(), each list walked and freed as it comes; or, for
 * comparison, the same N queries one after the other on one session with
 * the blocking call. Written in C99 (and POSIX for poll) against the public
 * header, linked with libtarnpoll.so.1.
 *
 *   library_sessions HOST:PORT GAME N [one-by-one]
 *
 * Prints "QUERIES_OK SERVERS MILLISECONDS PEAK_RSS_KIB": the time from the
 * first session opened to the last list freed, and the process's peak
 * resident memory. Ends with status 1 when a query failed. */
#define _POSIX_C_SOURCE 200809L
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "tarnpoll/tarnpoll.h"

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Walks the list as a program does and frees it; the number of servers. */
static size_t consume(tarnpoll_list* list) {
    size_t servers = 0;
    while (tarnpoll_list_next(list) != NULL) ++servers;
    tarnpoll_list_free(list);
    return servers;
}

static long peak_kib(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || atoi(argv[3]) < 1 ||
        (argc == 5 && strcmp(argv[4], "one-by-one") != 0)) {
        fprintf(stderr, "Usage: library_sessions HOST:PORT GAME N [one-by-one]\n");
        return 2;
    }
    const char* master = argv[1];
    const char* game = argv[2];
    size_t n = (size_t)atoi(argv[3]);
    int one_by_one = argc == 5;
    /* A descriptor for every session. */
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    size_t ok = 0, servers = 0;
    double start = now_ms();
    if (one_by_one) {
        tarnpoll_session* s = tarnpoll_open(master);
        for (size_t i = 0; s != NULL && i < n; ++i) {
            tarnpoll_list* list = NULL;
            if (tarnpoll_query(s, game, NULL, &list) != TARNPOLL_OK) {
                fprintf(stderr, "library_sessions: %s\n", tarnpoll_errmsg(s));
                break;
            }
            servers += consume(list);
            ++ok;
        }
        tarnpoll_close(s);
    } else {
        tarnpoll_session** sessions = calloc(n, sizeof *sessions);
        struct pollfd* fds = calloc(n, sizeof *fds);
        size_t* which = calloc(n, sizeof *which);
        size_t running = 0;
        for (size_t i = 0; sessions != NULL && fds != NULL && which != NULL && i < n; ++i) {
            sessions[i] = tarnpoll_open(master);
            if (sessions[i] == NULL || tarnpoll_query_start(sessions[i], game, NULL) != TARNPOLL_OK) {
                fprintf(stderr, "library_sessions: %s\n", tarnpoll_errmsg(sessions[i]));
                continue;
            }
            ++running;
        }
        while (running > 0) {
            nfds_t count = 0;
            int timeout = -1;
            for (size_t i = 0; i < n; ++i) {
                if (sessions[i] == NULL || tarnpoll_socket(sessions[i]) == TARNPOLL_NO_SOCKET)
                    continue;
                int events = tarnpoll_events(sessions[i]);
                fds[count].fd = tarnpoll_socket(sessions[i]);
                fds[count].events = (short)(((events & TARNPOLL_WAIT_READ) ? POLLIN : 0) |
                                            ((events & TARNPOLL_WAIT_WRITE) ? POLLOUT : 0));
                fds[count].revents = 0;
                which[count++] = i;
                int left = tarnpoll_timeout_ms(sessions[i]);
                if (timeout < 0 || left < timeout) timeout = left;
            }
            if (poll(fds, count, timeout) < 0) {
                perror("library_sessions: poll");
                return 1;
            }
            for (nfds_t k = 0; k < count; ++k) {
                tarnpoll_session* s = sessions[which[k]];
                if (fds[k].revents == 0 && tarnpoll_timeout_ms(s) != 0) continue;
                tarnpoll_list* list = NULL;
                int code = tarnpoll_step(s, &list);
                if (code == TARNPOLL_AGAIN) continue;
                --running;
                if (code != TARNPOLL_OK) {
                    fprintf(stderr, "library_sessions: %s\n", tarnpoll_errmsg(s));
                    continue;
                }
                servers += consume(list);
                ++ok;
            }
        }
        for (size_t i = 0; sessions != NULL && i < n; ++i) tarnpoll_close(sessions[i]);
        free(sessions);
        free(fds);
        free(which);
    }
    double elapsed = now_ms() - start;
    printf("%zu %zu %.1f %ld\n", ok, servers, elapsed, peak_kib());
    return ok == n ? 0 : 1;
}

/* Helper of bench/library-steps: how long one call of libtarnpoll's
 * non-blocking form holds the thread of an event loop, and how closely a
 * query's deadline is kept. C99 and POSIX (poll, threads) against the
 * public header, linked with libtarnpoll.so.1.
 *
 *   library_steps steps HOST:PORT GAME RUNS APART_BYTES
 *
 * RUNS queries, each started and stepped from poll() until its list is
 * there; every tarnpoll_query_start and tarnpoll_step call is timed. With
 * APART_BYTES above 0 (TARNPOLL_OPT_DECODE_APART), a reply handed back with
 * TARNPOLL_DECODE is decoded by tarnpoll_decode_received on a thread of its
 * own while the loop goes on. One line per run:
 * "SERVERS STEPS LONGEST_CALL_MS START_MS DECODE_MS TOTAL_MS".
 *
 *   library_steps deadline HOST:PORT GAME RUNS DEADLINE_MS blocking|stepped
 *
 * RUNS queries of a master that answers later than DEADLINE_MS; one line
 * per run: how long after the deadline the query ended, in milliseconds
 * (it must end with TARNPOLL_ERR_DEADLINE).
 *
 * Ends with status 1 when a query fails otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tarnpoll/tarnpoll.h"

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static int wait_for(tarnpoll_session* s) {
    struct pollfd p;
    int events = tarnpoll_events(s);
    p.fd = tarnpoll_socket(s);
    p.events = (short)(((events & TARNPOLL_WAIT_READ) ? POLLIN : 0) |
                       ((events & TARNPOLL_WAIT_WRITE) ? POLLOUT : 0));
    p.revents = 0;
    return poll(&p, 1, tarnpoll_timeout_ms(s));
}

struct decoding {
    tarnpoll_session* session;
    tarnpoll_list* list;
    int code;
    double ms;
};

static void* decode_apart(void* arg) {
    struct decoding* d = arg;
    double start = now_ms();
    d->code = tarnpoll_decode_received(d->session, &d->list);
    d->ms = now_ms() - start;
    return NULL;
}

static int steps(const char* master, const char* game, int runs, long long apart) {
    tarnpoll_session* s = tarnpoll_open(master);
    if (s == NULL || tarnpoll_setopt(s, TARNPOLL_OPT_DECODE_APART, apart) != TARNPOLL_OK) return 1;
    for (int run = 0; run < runs; ++run) {
        double begin = now_ms();
        double t = now_ms();
        if (tarnpoll_query_start(s, game, NULL) != TARNPOLL_OK) {
            fprintf(stderr, "library_steps: %s\n", tarnpoll_errdetail(s));
            return 1;
        }
        double start_ms = now_ms() - t;
        double longest = start_ms;
        long count = 0;
        tarnpoll_list* list = NULL;
        struct decoding d = {s, NULL, TARNPOLL_OK, 0.0};
        int code;
        for (;;) {
            t = now_ms();
            code = tarnpoll_step(s, &list);
            double took = now_ms() - t;
            ++count;
            if (took > longest) longest = took;
            if (code != TARNPOLL_AGAIN) break;
            if (wait_for(s) < 0) return 1;
        }
        if (code == TARNPOLL_DECODE) {
            pthread_t worker;
            if (pthread_create(&worker, NULL, decode_apart, &d) != 0) return 1;
            /* The loop goes on meanwhile: here it only asks the session
             * what to wait for, as a loop over many sessions does. */
            t = now_ms();
            (void)tarnpoll_socket(s);
            (void)tarnpoll_events(s);
            (void)tarnpoll_timeout_ms(s);
            double asked = now_ms() - t;
            if (asked > longest) longest = asked;
            pthread_join(worker, NULL);
            code = d.code;
            list = d.list;
        }
        if (code != TARNPOLL_OK) {
            fprintf(stderr, "library_steps: %s\n", tarnpoll_errdetail(s));
            return 1;
        }
        printf("%zu %ld %.3f %.3f %.3f %.1f\n", tarnpoll_list_count(list), count, longest,
               start_ms, d.ms, now_ms() - begin);
        tarnpoll_list_free(list);
    }
    tarnpoll_close(s);
    return 0;
}

static int deadline(const char* master, const char* game, int runs, int ms, int stepped) {
    for (int run = 0; run < runs; ++run) {
        tarnpoll_session* s = tarnpoll_open(master);
        if (s == NULL || tarnpoll_setopt(s, TARNPOLL_OPT_DEADLINE_MS, ms) != TARNPOLL_OK) return 1;
        tarnpoll_list* list = NULL;
        double begin = now_ms();
        int code;
        if (!stepped) {
            code = tarnpoll_query(s, game, NULL, &list);
        } else {
            code = tarnpoll_query_start(s, game, NULL);
            while (code == TARNPOLL_OK || code == TARNPOLL_AGAIN) {
                code = tarnpoll_step(s, &list);
                if (code == TARNPOLL_AGAIN && wait_for(s) < 0) return 1;
            }
        }
        double took = now_ms() - begin;
        if (code != TARNPOLL_ERR_DEADLINE) {
            fprintf(stderr, "library_steps: code %d, not the deadline: %s\n", code,
                    tarnpoll_errdetail(s));
            return 1;
        }
        printf("%.3f\n", took - ms);
        tarnpoll_list_free(list);
        tarnpoll_close(s);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "steps") == 0)
        return steps(argv[2], argv[3], atoi(argv[4]), atoll(argv[5]));
    if (argc == 7 && strcmp(argv[1], "deadline") == 0 &&
        (strcmp(argv[6], "blocking") == 0 || strcmp(argv[6], "stepped") == 0))
        return deadline(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]),
                        strcmp(argv[6], "stepped") == 0);
    fprintf(stderr,
            "Usage: library_steps steps HOST:PORT GAME RUNS APART_BYTES\n"
            "       library_steps deadline HOST:PORT GAME RUNS DEADLINE_MS blocking|stepped\n");
    return 2;
}

/* Helper of bench/library-bench: one query of a game through libtarnpoll's
 * C interface, every record walked with the cursor and every field read, as
 * a program that uses the list does: the library's side of the comparison
 * with `tarnpoll -o 4`. Written in C99 against the public header and
 * linked with libtarnpoll.so.1, as a user's program is.
 *
 *   library_query HOST:PORT GAME [RECORDS_FILE]
 *
 * Prints "SERVERS CHECKSUM"; with RECORDS_FILE, also writes the list's
 * six-byte records there (the bytes of -o 4), so that the two sides can be
 * checked to have had the same list. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tarnpoll/tarnpoll.h"

static uint64_t text_sum(tarnpoll_text t) {
    return t.size == 0 ? 0 : t.size + (unsigned char)t.data[0] + (unsigned char)t.data[t.size - 1];
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "Usage: library_query HOST:PORT GAME [RECORDS_FILE]\n");
        return 2;
    }
    tarnpoll_session* session = tarnpoll_open(argv[1]);
    if (session == NULL) {
        fprintf(stderr, "library_query: no memory for a session\n");
        return 1;
    }
    tarnpoll_list* list = NULL;
    if (tarnpoll_setopt(session, TARNPOLL_OPT_READ_TIMEOUT_MS, 60000) != TARNPOLL_OK ||
        tarnpoll_query(session, argv[2], NULL, &list) != TARNPOLL_OK) {
        fprintf(stderr, "library_query: %s\n", tarnpoll_errmsg(session));
        tarnpoll_close(session);
        return 1;
    }
    uint64_t sum = 0;
    size_t servers = 0;
    const tarnpoll_server* s;
    while ((s = tarnpoll_list_next(list)) != NULL) {
        sum += (uint64_t)s->ip[0] + s->ip[1] + s->ip[2] + s->ip[3] + s->hostport + s->port +
               s->numplayers + s->maxplayers + s->spectators + s->password;
        sum += text_sum(s->gamename) + text_sum(s->hostname) + text_sum(s->mapname) +
               text_sum(s->gamemode) + text_sum(s->gamemod) + text_sum(s->gametype);
        ++servers;
    }
    int status = 0;
    if (argc == 4) {
        size_t size = 0;
        const unsigned char* records = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_RECORDS, &size);
        FILE* out = fopen(argv[3], "wb");
        if (records == NULL || out == NULL || fwrite(records, 1, size, out) != size ||
            fclose(out) != 0) {
            fprintf(stderr, "library_query: cannot write %s\n", argv[3]);
            status = 1;
        }
    }
    printf("%zu %llu\n", servers, (unsigned long long)sum);
    tarnpoll_list_free(list);
    tarnpoll_close(session);
    return status;
}

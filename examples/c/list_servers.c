/* list_servers: the servers of one game, asked of a master server through
 * libtarnpoll's C interface.
 *
 *   list_servers [MASTER [GAME [FILTER]]]
 *
 * MASTER is host[:port] (default localhost:12451), GAME a game name
 * (default UT2004), FILTER a filter expression as tarnpoll -f takes it.
 * Parts of the filter that the master would not be sent are named on
 * standard error. Then one line a server: address:port, players/slots and
 * the host name without colour codes; and last the number of servers and
 * how the list ended.
 *
 * Build it with pkg-config:
 *   cc -o list_servers list_servers.c $(pkg-config --cflags --libs tarnpoll) */
#include <stdio.h>
#include <tarnpoll/tarnpoll.h>

static const char* end_text(tarnpoll_end end) {
    switch (end) {
        case TARNPOLL_END_COMPLETE: return "complete";
        case TARNPOLL_END_TRUNCATED: return "truncated";
        case TARNPOLL_END_MALFORMED: return "malformed";
    }
    return "ended";
}

/* tarnpoll -f drops what it does not understand without a word; a program
 * can tell its user. */
static int report_dropped(const char* filter) {
    tarnpoll_filter* checked = tarnpoll_filter_check(filter);
    if (checked == NULL) return 0;
    for (size_t i = 0; i < tarnpoll_filter_part_count(checked); ++i) {
        const tarnpoll_filter_part* part = tarnpoll_filter_part_at(checked, i);
        if (!part->applied)
            fprintf(stderr, "list_servers: left out of the filter (%s): %.*s\n", part->reason,
                    (int)part->length, filter + part->offset);
    }
    tarnpoll_filter_free(checked);
    return 1;
}

int main(int argc, char** argv) {
    const char* master = argc > 1 ? argv[1] : "localhost:12451";
    const char* game = argc > 2 ? argv[2] : "UT2004";
    const char* filter = argc > 3 ? argv[3] : NULL;

    if (filter != NULL && !report_dropped(filter)) return 1;
    tarnpoll_session* session = tarnpoll_open(master);
    if (session == NULL) {
        fprintf(stderr, "list_servers: %s\n", tarnpoll_strerror(TARNPOLL_ERR_MEMORY));
        return 1;
    }
    tarnpoll_list* list = NULL;
    if (tarnpoll_query(session, game, filter, &list) != TARNPOLL_OK) {
        fprintf(stderr, "list_servers: %s\n", tarnpoll_errmsg(session));
        tarnpoll_close(session);
        return 1;
    }
    /* The list does not need its session any more. */
    tarnpoll_close(session);

    const tarnpoll_server* server;
    while ((server = tarnpoll_list_next(list)) != NULL) {
        char name[256];
        tarnpoll_clean(server->hostname.data, server->hostname.size, 0, name, sizeof name);
        printf("%u.%u.%u.%u:%u  %u/%u  %s\n", (unsigned)server->ip[0], (unsigned)server->ip[1],
               (unsigned)server->ip[2], (unsigned)server->ip[3], (unsigned)server->port,
               (unsigned)server->numplayers, (unsigned)server->maxplayers, name);
    }
    printf("%lu servers, %s\n", (unsigned long)tarnpoll_list_count(list),
           end_text(tarnpoll_list_end(list)));
    tarnpoll_list_free(list);
    return 0;
}

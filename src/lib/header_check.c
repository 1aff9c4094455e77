/* The public header as a C99 program sees it: it compiles on its own with
 * warnings as errors, and every name a caller uses is there. */
#include "tarnpoll/tarnpoll.h"

int tarnpoll_header_check_c(void);

int tarnpoll_header_check_c(void) {
    tarnpoll_session* session = tarnpoll_open("localhost:12451");
    tarnpoll_list* list = 0;
    const tarnpoll_server* server;
    char address[46];
    uint16_t port = 0;
    int code = tarnpoll_setopt(session, TARNPOLL_OPT_READ_TIMEOUT_MS, 1000);
    if (code == TARNPOLL_OK) code = tarnpoll_setopt(session, TARNPOLL_OPT_DEADLINE_MS, 5000);
    if (code == TARNPOLL_OK) code = tarnpoll_setopt(session, TARNPOLL_OPT_DECODE_APART, 1 << 20);
    if (code == TARNPOLL_OK) code = tarnpoll_setopt(session, TARNPOLL_OPT_MAX_LIST_BYTES, 1 << 26);
    if (code == TARNPOLL_OK) code = tarnpoll_query(session, "UT2004", "players>0", &list);
    for (server = tarnpoll_list_next(list); server != 0; server = tarnpoll_list_next(list))
        code += server->numplayers;
    tarnpoll_list_free(list);
    list = 0;
    if (tarnpoll_query_start(session, "Q3", 0) == TARNPOLL_OK &&
        tarnpoll_step(session, &list) == TARNPOLL_DECODE)
        code += tarnpoll_decode_received(session, &list);
    tarnpoll_list_free(list);
    code += tarnpoll_resolve_address(session, address, sizeof address, &port);
    code += (int)tarnpoll_errdetail(session)[0] + tarnpoll_game_at(0)->any_game;
    code += TARNPOLL_ERR_DEADLINE + TARNPOLL_ERR_TOO_LARGE;
    tarnpoll_close(session);
    return code;
}

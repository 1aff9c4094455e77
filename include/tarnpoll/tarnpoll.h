/* libtarnpoll: a client for multi-game master servers, as a C library.
 *
 * One session (tarnpoll_session) stands for one master server. A query asks
 * it for the servers of one game and gives back a list (tarnpoll_list) that
 * the caller owns. Several queries over one session share one TCP
 * connection, as the tarnpoll program does; a connection that the master
 * closed is opened again by the next query.
 *
 * Rules that hold for every call:
 * - Nothing is printed, nothing ends the process, no signal disposition is
 *   changed, and there is no process-wide state: two threads with two
 *   sessions never meet. A session is used by one thread at a time. A list
 *   may be read by several threads at once through the calls that take it
 *   as const (count, at, end, announced, compressed) and tarnpoll_list_bytes;
 *   its cursor (next, rewind) is one thread's at a time.
 * - The library starts threads of its own only for work that it finishes or
 *   hands back: the decompression of a large list (inside the call that
 *   decodes it) and the lookup of a master's host name (one thread per
 *   lookup, which ends with the lookup; see tarnpoll_query_start).
 * - A failing call returns a code from tarnpoll_code; a call on a session
 *   also keeps that code, a message and a detail in the session
 *   (tarnpoll_errcode, tarnpoll_errmsg, tarnpoll_errdetail), valid until the
 *   next call on that session; a success clears them.
 * - Every pointer handed out says how long it stays valid. Texts that come
 *   from a master are bytes with a length (tarnpoll_text): they are not
 *   terminated and may hold any byte, zero included.
 * - Memory the library hands out is freed with the free function of its
 *   kind; everything else lives in the session. A failed allocation is
 *   TARNPOLL_ERR_MEMORY, never an end of the process.
 * - A null or wrong argument is TARNPOLL_ERR_ARGUMENT (or a null or zero
 *   result where a function returns no code), never a crash.
 *
 * Lists do not refer to their session: a list stays valid after its session
 * is freed, until tarnpoll_list_free.
 *
 * On Windows, the first tarnpoll_open of a process starts Windows Sockets
 * (WSAStartup, counted by the system) and tarnpoll_close stops it again. */
#ifndef TARNPOLL_TARNPOLL_H
#define TARNPOLL_TARNPOLL_H

#include <stddef.h>
#include <stdint.h>

#include "tarnpoll/tarnpoll_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(TARNPOLL_BUILDING_DLL)
#define TARNPOLL_API __declspec(dllexport)
#elif defined(TARNPOLL_STATIC)
#define TARNPOLL_API
#else
#define TARNPOLL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TARNPOLL_API __attribute__((visibility("default")))
#else
#define TARNPOLL_API
#endif

/* The port of a master server given without one. */
#define TARNPOLL_DEFAULT_PORT 12451

/* ------------------------------------------------------------------ */
/* Result codes                                                          */

typedef enum tarnpoll_code {
    TARNPOLL_OK = 0,
    /* A null or wrong argument: an unknown option, a value out of range, a
     * buffer too small (the size needed is still given back). */
    TARNPOLL_ERR_ARGUMENT = 1,
    /* Memory could not be had. */
    TARNPOLL_ERR_MEMORY = 2,
    /* The master's host name could not be resolved:
     * "Unable to resolv hostname (HOST)". */
    TARNPOLL_ERR_RESOLVE = 3,
    /* No socket could be created; the message is the system's reason
     * ("Too many open files"), tarnpoll_syserr the code. */
    TARNPOLL_ERR_SOCKET = 4,
    /* The connection was not made: "Connection refused", "Network is
     * unreachable", ... (tarnpoll_syserr gives the code). */
    TARNPOLL_ERR_CONNECT = 5,
    /* The connection attempt got no answer within the connect limit:
     * "Connection timed out" (code 10060). */
    TARNPOLL_ERR_CONNECT_TIMEOUT = 6,
    /* The request could not be sent whole, because the connection failed or
     * because the master took none of it for the send wait:
     * "connection closed during the sending of the data". */
    TARNPOLL_ERR_SEND = 7,
    /* The master sent nothing of its reply for the read wait:
     * "connection lost, no reply received". */
    TARNPOLL_ERR_TIMEOUT = 8,
    /* The master closed the connection before the reply was whole:
     * "connection lost, no reply received". */
    TARNPOLL_ERR_CLOSED = 9,
    /* Receiving failed (the connection was reset, ...):
     * "connection lost, no reply received"; tarnpoll_syserr gives the
     * code (10054 for a reset). */
    TARNPOLL_ERR_RECEIVE = 10,
    /* The reply is not a frame of the master-server protocol:
     * "connection lost, no reply received". */
    TARNPOLL_ERR_PROTOCOL = 11,
    /* A compressed list did not decompress:
     * "invalid bz2 compressed data (N)" with bzip2's result code. */
    TARNPOLL_ERR_BZIP2 = 12,
    /* The call does not fit the session's state: a blocking call while a
     * non-blocking query is in progress, tarnpoll_step with none. */
    TARNPOLL_ERR_MISUSE = 13,
    /* The query's overall deadline (TARNPOLL_OPT_DEADLINE_MS) passed before
     * its reply was whole: "the query's deadline passed". */
    TARNPOLL_ERR_DEADLINE = 14,
    /* The server list is larger than TARNPOLL_OPT_MAX_LIST_BYTES (by
     * default 512 MiB), or a compressed one unpacks to more: "server list
     * larger than 512 MiB". Decompression stops at the limit. */
    TARNPOLL_ERR_TOO_LARGE = 15,
    /* Not an error: tarnpoll_step has more to do. */
    TARNPOLL_AGAIN = 100,
    /* Not an error: tarnpoll_step received a large reply whole, which waits
     * for tarnpoll_decode_received (TARNPOLL_OPT_DECODE_APART). */
    TARNPOLL_DECODE = 101
} tarnpoll_code;

/* A fixed text for a code (not the session's message, which can say more:
 * the host, the system's reason, bzip2's code). Never null; the text is
 * static. */
TARNPOLL_API const char* tarnpoll_strerror(int code);

/* The library's version, as the tarnpoll program's banner gives it
 * ("0.1.1c"). Static. */
TARNPOLL_API const char* tarnpoll_version(void);

/* ------------------------------------------------------------------ */
/* Sessions                                                              */

typedef struct tarnpoll_session tarnpoll_session;

/* A session for the master at "host", "host:port" (default port 12451),
 * "[IPv6 address]:port", "[IPv6 address]" or a bare IPv6 address, or, for a
 * null master, localhost:12451. The host is an IPv4 address, an IPv6
 * address or a name (its IPv4 and IPv6 addresses are tried in the order the
 * system ranks them). Nothing is resolved or connected yet. A port that is
 * not a number from 1 to 65535 (digits only) makes the session's code
 * TARNPOLL_ERR_ARGUMENT, with a message, from here on: every query and
 * resolve fails with it. Null only when memory could not be had. */
TARNPOLL_API tarnpoll_session* tarnpoll_open(const char* master);

/* Closes the connection and frees the session. A null session is allowed.
 * Lists it gave out stay valid. */
TARNPOLL_API void tarnpoll_close(tarnpoll_session* session);

typedef enum tarnpoll_option {
    /* Milliseconds a connection attempt may take (default 21000), counted
     * from the first of the master's addresses tried; a host name's lookup
     * may take as long again. */
    TARNPOLL_OPT_CONNECT_TIMEOUT_MS = 1,
    /* Milliseconds every read of a reply waits for its next bytes
     * (default 10000). The wait starts again with every piece that comes:
     * it bounds a pause, not the whole reply (TARNPOLL_OPT_DEADLINE_MS). */
    TARNPOLL_OPT_READ_TIMEOUT_MS = 2,
    /* Milliseconds a send may make no progress (default 10000). */
    TARNPOLL_OPT_SEND_TIMEOUT_MS = 3,
    /* How requests are scrambled: 0 plain, 1 or 2 (default 2, as the
     * tarnpoll program sends). */
    TARNPOLL_OPT_SCRAMBLE_MODE = 4,
    /* Seeds the session's own generator of the scrambling's random byte
     * (default: seeded from the time and the session's address). */
    TARNPOLL_OPT_RANDOM_SEED = 5,
    /* 1 (default): before a query on a connection that has been idle, a
     * connection that the master has closed is noticed and opened again.
     * 0: the query finds out by failing, as the tarnpoll program does. */
    TARNPOLL_OPT_RECONNECT = 6,
    /* How many threads a large compressed list is decompressed with, its
     * bzip2 blocks side by side (default: the processors, at most 8; 1: in
     * the calling thread only). The threads live only inside the call that
     * decodes; the bytes are the same either way. Each thread beyond the
     * first holds about 5 MiB more while it decodes. */
    TARNPOLL_OPT_THREADS = 7,
    /* Milliseconds a whole query may take, from tarnpoll_query or
     * tarnpoll_query_start to its reply received whole: the lookup, the
     * connection, the request and the reply, whatever the waits above
     * allow each (0, the default: no such limit). A query that passes it
     * ends with TARNPOLL_ERR_DEADLINE. Decoding the received reply is not
     * counted. */
    TARNPOLL_OPT_DEADLINE_MS = 8,
    /* The largest server list, in bytes, a reply may hold (1 to 4294967295,
     * default 536870912: 512 MiB). A compressed list is unpacked into
     * memory that grows as it comes, up to this, whatever size the reply
     * announces; a list beyond it is TARNPOLL_ERR_TOO_LARGE. */
    TARNPOLL_OPT_MAX_LIST_BYTES = 9,
    /* Replies whose payload, or compressed list, is larger than this many
     * bytes are not decoded by tarnpoll_step: it returns TARNPOLL_DECODE,
     * and the caller decodes with tarnpoll_decode_received, on any thread
     * (0, the default: tarnpoll_step decodes every reply). The blocking
     * calls decode every reply themselves. */
    TARNPOLL_OPT_DECODE_APART = 10
} tarnpoll_option;

/* Sets an option (a tarnpoll_option; an int, so that any value a caller
 * passes is well defined); takes effect from the next query. TARNPOLL_ERR_ARGUMENT
 * for an unknown option or a value out of its range (a time of 0 or less,
 * a mode other than 0, 1 or 2). */
TARNPOLL_API int tarnpoll_setopt(tarnpoll_session* session, int option, long long value);

/* Resolves the master's host now, in the calling thread, which may block (a
 * query does it when needed, on a thread of its own; the addresses are kept
 * for the session's life once found, and a host that could not be resolved
 * is tried again by the next call that needs it) and gives the address the
 * session connects to (the one that answered last, else the first of the
 * lookup) as text, terminated, in address (capacity bytes; 46 hold any
 * address), and the port. An address that does not fit is
 * TARNPOLL_ERR_ARGUMENT. Either out pointer may be null. While a query of
 * the non-blocking form is still looking the host up: TARNPOLL_ERR_MISUSE. */
TARNPOLL_API int tarnpoll_resolve_address(tarnpoll_session* session, char* address, size_t capacity,
                                          uint16_t* port);

/* The same for IPv4 only, as earlier versions had it: the dotted address
 * (room for 16 bytes, terminated) of the first IPv4 address the session
 * would connect to; TARNPOLL_ERR_ARGUMENT when the master has none (an IPv6
 * address, a name with only IPv6 addresses). */
TARNPOLL_API int tarnpoll_resolve(tarnpoll_session* session, char* address, uint16_t* port);

/* Closes the session's connection, if any; the next query opens a new one.
 * A query in progress is abandoned. */
TARNPOLL_API void tarnpoll_disconnect(tarnpoll_session* session);

/* The code of the session's last call (TARNPOLL_OK after a success). */
TARNPOLL_API int tarnpoll_errcode(const tarnpoll_session* session);

/* The message of the session's last call, in the tarnpoll program's own
 * wording ("Connection refused", "connection lost, no reply received",
 * "invalid bz2 compressed data (-4)", ...); "" after a success. Valid until
 * the next call on the session. For a null session, a fixed text. */
TARNPOLL_API const char* tarnpoll_errmsg(const tarnpoll_session* session);

/* What the message leaves out, for a log or a user: the master's host,
 * address and port, which wait ran out and how far the query had got, or
 * the system's text and code ("receiving the reply from localhost
 * (127.0.0.1) port 12451: nothing came for the read wait of 10000 ms; 0 of
 * the reply's 8 header bytes received"). Failures that share a message
 * differ here. "" after a success; the message itself where there is
 * nothing to add. Valid as tarnpoll_errmsg. */
TARNPOLL_API const char* tarnpoll_errdetail(const tarnpoll_session* session);

/* The system's code of the session's last call when a socket call failed
 * in it, in Windows Sockets numbering on every system (10061 for a refused
 * connection, 10054 for a reset, 11001 for a host not found), or 0 (also
 * after a success). */
TARNPOLL_API int tarnpoll_syserr(const tarnpoll_session* session);

/* ------------------------------------------------------------------ */
/* Server lists                                                          */

/* Bytes from a master: not terminated, may hold zero bytes. */
typedef struct tarnpoll_text {
    const char* data;
    size_t size;
} tarnpoll_text;

/* One server record. Texts point into the list's own bytes. New fields may
 * be added at the end in later versions: reach records through
 * tarnpoll_list_at and tarnpoll_list_next, never by indexing an array of
 * them or by copying sizeof(tarnpoll_server) bytes. */
typedef struct tarnpoll_server {
    uint8_t ip[4]; /* dotted order: ip[0] is the first octet */
    uint16_t hostport;
    uint16_t port; /* the query port, as the tarnpoll program prints it */
    uint16_t numplayers;
    uint16_t maxplayers;
    uint16_t spectators;
    uint8_t password;
    tarnpoll_text gamename;
    tarnpoll_text hostname;
    tarnpoll_text mapname;
    tarnpoll_text gamemode;
    tarnpoll_text gamemod;
    tarnpoll_text gametype;
} tarnpoll_server;

typedef struct tarnpoll_list tarnpoll_list;

/* Why a list ended. */
typedef enum tarnpoll_end {
    /* Every server the list announced is there (or it announced none). */
    TARNPOLL_END_COMPLETE = 0,
    /* The data ended after a whole record, before the announced count. */
    TARNPOLL_END_TRUNCATED = 1,
    /* A record did not fit whole in what was left, or the count itself
     * could not be read (a list of no bytes, a reply shorter than its
     * 8-byte header and a count): the servers before it are there. */
    TARNPOLL_END_MALFORMED = 2
} tarnpoll_end;

/* A blocking query of the servers of game (terminated; any text, listed in
 * the catalogue or not) with a filter expression in the language of the
 * tarnpoll program's -f (null or "" for none). On success *list is a new
 * list that the caller frees; on failure *list is null. */
TARNPOLL_API int tarnpoll_query(tarnpoll_session* session, const char* game, const char* filter,
                                tarnpoll_list** list);

/* The update request of the debug action. On success *bytes and *size give
 * the reply's list bytes (decompressed if they were compressed), valid
 * until the next call on the session. */
TARNPOLL_API int tarnpoll_update(tarnpoll_session* session, const unsigned char** bytes,
                                 size_t* size);

/* Number of whole server records in the list. 0 for a null list. */
TARNPOLL_API size_t tarnpoll_list_count(const tarnpoll_list* list);

/* Record index (0 to count - 1), or null out of range. Valid until the list
 * is freed. The records are made on the first call of this or of
 * tarnpoll_list_next (a program that reads only the list's bytes never pays
 * for them); null also when memory for them could not be had then. */
TARNPOLL_API const tarnpoll_server* tarnpoll_list_at(const tarnpoll_list* list, size_t index);

/* The list's cursor: the next record, or null after the last. A new list
 * starts before the first record; rewind puts it there again. The record is
 * the one tarnpoll_list_at gives for its index: valid until the list is
 * freed. */
TARNPOLL_API const tarnpoll_server* tarnpoll_list_next(tarnpoll_list* list);
TARNPOLL_API void tarnpoll_list_rewind(tarnpoll_list* list);

TARNPOLL_API tarnpoll_end tarnpoll_list_end(const tarnpoll_list* list);

/* The server count the list announced (the master's own number), which can
 * differ from tarnpoll_list_count when the list did not end complete. */
TARNPOLL_API int64_t tarnpoll_list_announced(const tarnpoll_list* list);

/* 1 when the reply came bzip2-compressed. */
TARNPOLL_API int tarnpoll_list_compressed(const tarnpoll_list* list);

typedef enum tarnpoll_format {
    /* The server list bytes as the reply carried them, after decompression:
     * the count and the records. */
    TARNPOLL_FORMAT_LIST = 0,
    /* The reply payload as received (unscrambled, not decompressed), as the
     * tarnpoll program hex-dumps it with -o 6. */
    TARNPOLL_FORMAT_PAYLOAD = 1,
    /* "a.b.c.d:port\n" for every server, as -o 1, 2 and 5 write. */
    TARNPOLL_FORMAT_LINES = 2,
    /* Six bytes for every server, the four octets and the port high byte
     * first, as -o 3 and 4 write. */
    TARNPOLL_FORMAT_RECORDS = 3
} tarnpoll_format;

/* The list in one of the forms above (a tarnpoll_format). Made on the first
 * call for a form, once even when several threads ask at once, and kept in
 * the list: valid until the list is freed. *size may be 0 (and the result
 * then still not null). Null only for a null list, an unknown form or no
 * memory. */
TARNPOLL_API const unsigned char* tarnpoll_list_bytes(tarnpoll_list* list, int format,
                                                      size_t* size);

/* A null list is allowed. */
TARNPOLL_API void tarnpoll_list_free(tarnpoll_list* list);

/* ------------------------------------------------------------------ */
/* The non-blocking form, for programs with an event loop of their own    */
/*
 * tarnpoll_query_start begins a query and returns at once (TARNPOLL_OK, or
 * an error known at once, such as a refused connection to a local address).
 * A host name is looked up on a thread of its own, which ends with the
 * lookup: meanwhile tarnpoll_socket gives a socket that becomes readable
 * when the answer is there. Then, until the query is done, the caller waits
 * for tarnpoll_socket to be ready for tarnpoll_events or for
 * tarnpoll_timeout_ms to pass, whichever comes first, and calls
 * tarnpoll_step. tarnpoll_step returns TARNPOLL_AGAIN while there is more
 * to do (ask for the socket, the events and the time-out again: all three
 * change), TARNPOLL_OK with the list in *list, TARNPOLL_DECODE (see
 * tarnpoll_decode_received), or an error code. Calling tarnpoll_step early
 * (nothing ready) is harmless. A step does a bounded amount of work (it
 * reads at most 512 KiB of a reply; with more there at once,
 * tarnpoll_timeout_ms is 0), so it never holds an event loop for long;
 * decoding a large reply inside a step is what TARNPOLL_OPT_DECODE_APART
 * avoids. */

#if defined(_WIN32)
typedef uintptr_t tarnpoll_socket_t; /* a SOCKET */
#else
typedef int tarnpoll_socket_t; /* a file descriptor */
#endif
#define TARNPOLL_NO_SOCKET ((tarnpoll_socket_t)-1)

#define TARNPOLL_WAIT_READ 1
#define TARNPOLL_WAIT_WRITE 2

TARNPOLL_API int tarnpoll_query_start(tarnpoll_session* session, const char* game,
                                      const char* filter);

/* The socket to wait on, or TARNPOLL_NO_SOCKET when no query is in
 * progress. It can change from one step to the next: while a host name is
 * looked up it is the lookup's, then the connection's (a new connection
 * for another address, or after the master closed one). */
TARNPOLL_API tarnpoll_socket_t tarnpoll_socket(const tarnpoll_session* session);

/* TARNPOLL_WAIT_READ, TARNPOLL_WAIT_WRITE, or 0 when no query is in
 * progress. */
TARNPOLL_API int tarnpoll_events(const tarnpoll_session* session);

/* Milliseconds until the current wait's deadline or the query's own
 * (TARNPOLL_OPT_DEADLINE_MS), whichever comes first: never more than what
 * is left of the query's deadline. 0 when it has passed or when the last
 * step left more to do at once; -1 when no query is in progress. */
TARNPOLL_API int tarnpoll_timeout_ms(const tarnpoll_session* session);

TARNPOLL_API int tarnpoll_step(tarnpoll_session* session, tarnpoll_list** list);

/* After tarnpoll_step returned TARNPOLL_DECODE: decodes the received reply
 * into a new list (*list), on the calling thread, which may be another
 * thread than the loop's. Returns TARNPOLL_OK, TARNPOLL_ERR_BZIP2 or
 * TARNPOLL_ERR_MEMORY, and TARNPOLL_ERR_MISUSE when no reply waits. Until it
 * returns, the only calls on this session (from any thread) are
 * tarnpoll_socket, tarnpoll_events and tarnpoll_timeout_ms, which tell that
 * no query is in progress; the loop goes on with its other sessions. The
 * session's connection stays open for its next query. */
TARNPOLL_API int tarnpoll_decode_received(tarnpoll_session* session, tarnpoll_list** list);

/* ------------------------------------------------------------------ */
/* Without I/O, for programs with a transport of their own              */

/* The request frame for a game and filter, ready to send: the 8-byte frame
 * header and the payload scrambled in scramble_mode (0, 1 or 2) with
 * random_byte. With out null or capacity too small, *size still gets the
 * size needed (and the call returns TARNPOLL_ERR_ARGUMENT when out was not
 * null). */
TARNPOLL_API int tarnpoll_build_request(const char* game, const char* filter, int scramble_mode,
                                        uint8_t random_byte, unsigned char* out, size_t capacity,
                                        size_t* size);

/* The payload length that an 8-byte frame header announces; 0 when the
 * header is a frame header, TARNPOLL_ERR_PROTOCOL when it is not. */
TARNPOLL_API int tarnpoll_frame_length(const unsigned char header[8], uint32_t* length);

/* Decodes a received reply payload (the frame's payload as it came,
 * scrambled or not; the caller's bytes are not changed) into a new list.
 * On TARNPOLL_ERR_BZIP2, *bz_error (when not null) gets bzip2's code. With
 * no session, the list may be as large as the default of
 * TARNPOLL_OPT_MAX_LIST_BYTES (TARNPOLL_ERR_TOO_LARGE beyond), and it is
 * decompressed on as many threads as TARNPOLL_OPT_THREADS gives by default. */
TARNPOLL_API int tarnpoll_decode_reply(const unsigned char* payload, size_t size,
                                       tarnpoll_list** list, int* bz_error);

/* ------------------------------------------------------------------ */
/* Catalogues, filters, texts                                           */

typedef struct tarnpoll_game {
    const char* name;        /* as -l lists it; terminated, static */
    const char* description; /* the game's title */
    /* 1 for the row of the servers of any game: its name is shown as "",
     * two quote marks, and the game to query for it is the empty text "".
     * 0 for every other row, whose name is the game to query. */
    int any_game;
} tarnpoll_game;

TARNPOLL_API size_t tarnpoll_game_count(void);
/* Row index in the order of the tarnpoll program's -l, or null. Static. */
TARNPOLL_API const tarnpoll_game* tarnpoll_game_at(size_t index);
/* The first row at or after from whose name or description holds pattern
 * (letter case of A to Z ignored, as -s searches), or (size_t)-1. An empty
 * or null pattern finds nothing. */
TARNPOLL_API size_t tarnpoll_game_find(const char* pattern, size_t from);

typedef struct tarnpoll_country {
    const char* code; /* as the country filter takes it ("IT", "UK") */
    const char* name;
} tarnpoll_country;

TARNPOLL_API size_t tarnpoll_country_count(void);
/* Row index in the order of the tarnpoll program's -c, or null. Static. */
TARNPOLL_API const tarnpoll_country* tarnpoll_country_at(size_t index);

/* What a filter expression means to the master: the conditions that were
 * understood, and the parts that were dropped (the tarnpoll program drops
 * them silently, so "contry=DE" asks for every server). */
typedef struct tarnpoll_filter_part {
    int applied;        /* 1: a condition the request carries; 0: dropped */
    size_t offset;      /* where the part begins in the text */
    size_t length;      /* its length in the text */
    const char* field;  /* applied: "mod", "map", "country", "version",
                           "players", "slots", "freeslots", "password" or
                           "tvproxy"; dropped: null. Static. */
    const char* reason; /* dropped: "unknown key" or "no operator";
                           applied: null. Static. */
} tarnpoll_filter_part;

/* The filter block a request carries, after the whole expression. */
typedef struct tarnpoll_filter_block {
    tarnpoll_text mod;
    tarnpoll_text map;
    tarnpoll_text country;
    tarnpoll_text version;
    int32_t players_min; /* -1: no bound */
    int32_t players_max;
    int32_t slots_min;
    int32_t slots_max;
    int32_t freeslots_min;
    int32_t freeslots_max;
    int32_t password; /* 0 any, 2 without, 3 with */
    int32_t tvproxy;
} tarnpoll_filter_block;

typedef struct tarnpoll_filter tarnpoll_filter;

/* Checks a filter expression (null or "" is an empty one). Null only when
 * memory could not be had. */
TARNPOLL_API tarnpoll_filter* tarnpoll_filter_check(const char* text);
TARNPOLL_API size_t tarnpoll_filter_part_count(const tarnpoll_filter* filter);
/* Parts in the order of the text; valid until the filter is freed. */
TARNPOLL_API const tarnpoll_filter_part* tarnpoll_filter_part_at(const tarnpoll_filter* filter,
                                                                 size_t index);
/* Valid until the filter is freed; texts point into the filter's own copy. */
TARNPOLL_API const tarnpoll_filter_block* tarnpoll_filter_result(const tarnpoll_filter* filter);
TARNPOLL_API void tarnpoll_filter_free(tarnpoll_filter* filter);

/* Cleans a server text as the tarnpoll program's detail lines do: colour
 * codes, escape sequences and control bytes go and accented letters become
 * plain ones, or, with keep_colours, only backslashes and line breaks are
 * replaced. Stops at a zero byte. Writes at most size bytes and a
 * terminating zero to out (capacity at least size + 1, or the text is cut
 * to capacity - 1 bytes) and returns the length written. */
TARNPOLL_API size_t tarnpoll_clean(const char* text, size_t size, int keep_colours, char* out,
                                   size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* TARNPOLL_TARNPOLL_H */

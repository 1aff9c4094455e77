// Types of the package tarnpoll: libtarnpoll for Node.js (README.md has the
// whole interface in words).

/// <reference types="node" />

/** The port of a master given without one. */
export const DEFAULT_PORT: 12451;

/** The library's result codes by name (tarnpoll_code in tarnpoll.h). */
export const codes: Readonly<{
    TARNPOLL_OK: 0;
    TARNPOLL_ERR_ARGUMENT: 1;
    TARNPOLL_ERR_MEMORY: 2;
    TARNPOLL_ERR_RESOLVE: 3;
    TARNPOLL_ERR_SOCKET: 4;
    TARNPOLL_ERR_CONNECT: 5;
    TARNPOLL_ERR_CONNECT_TIMEOUT: 6;
    TARNPOLL_ERR_SEND: 7;
    TARNPOLL_ERR_TIMEOUT: 8;
    TARNPOLL_ERR_CLOSED: 9;
    TARNPOLL_ERR_RECEIVE: 10;
    TARNPOLL_ERR_PROTOCOL: 11;
    TARNPOLL_ERR_BZIP2: 12;
    TARNPOLL_ERR_MISUSE: 13;
    TARNPOLL_ERR_DEADLINE: 14;
    TARNPOLL_ERR_TOO_LARGE: 15;
}>;

export type ErrorCode = Exclude<keyof typeof codes, 'TARNPOLL_OK'>;

/** A failure of the library: its code by name and number, its message in
 * the tarnpoll program's wording, its detail, and the system's socket error
 * code in Windows Sockets numbering (10061 for a refused connection), or 0. */
export class TarnpollError extends Error {
    constructor(errno: number, message: string, syserr?: number, detail?: string);
    readonly name: 'TarnpollError';
    code: ErrorCode | `TARNPOLL_ERR_${number}`;
    errno: number;
    syserr: number;
    /** What the message leaves out: the master's address and port, the wait
     * that ran out, how far the query had got ("connecting to 127.0.0.1 port
     * 12451: Connection refused (10061)"); the message where there is
     * nothing to add. */
    detail: string;
}

/** What a query rejects with when its signal is aborted, as Node's own
 * calls do: the signal's reason is its cause. */
export class AbortError extends Error {
    constructor(message?: string, options?: { cause?: unknown });
    readonly name: 'AbortError';
    code: 'ABORT_ERR';
}

/** A text for the library: a string stands for its bytes as Latin-1. */
export type Text = string | Uint8Array;

/** Options of a session (milliseconds for the times). */
export interface SessionOptions {
    /** A connection attempt may take this long (21000). */
    connectTimeout?: number;
    /** Every read of a reply waits this long for its next bytes (10000). */
    readTimeout?: number;
    /** A send may make no progress this long (10000). */
    sendTimeout?: number;
    /** How requests are scrambled: 0 plain, 1 or 2 (2). */
    scrambleMode?: 0 | 1 | 2;
    /** Seeds the session's generator of the scrambling's random byte. */
    seed?: number | bigint;
    /** true (default): a connection the master closed while idle is opened
     * again before a query; false: the query fails instead. */
    reconnect?: boolean;
    /** Threads a large compressed list is decompressed with (1 to 256). */
    threads?: number;
    /** The largest server list a reply may hold, in bytes (1 to 4294967295;
     * 536870912); a larger one fails with TARNPOLL_ERR_TOO_LARGE. */
    maxListBytes?: number;
}

export interface QueryOptions {
    /** A filter expression of tarnpoll -f: "players>0,country=IT". */
    filter?: Text | null;
    /** Milliseconds the whole query may take from its turn on the
     * connection, the host's lookup, the decoding and the objects included:
     * TARNPOLL_ERR_DEADLINE after (1 to 2147483647). */
    timeout?: number | null;
    /** Ends the query at once (its socket closed) with an AbortError. */
    signal?: AbortSignal | null;
}

/** One server of a list. Texts are strings decoded as Latin-1, one
 * character a byte; the ...Bytes getters give the bytes. */
export class Server {
    private constructor();
    /** The dotted address. */
    ip: string;
    /** The query port, as the tarnpoll program lists it. */
    port: number;
    hostport: number;
    numplayers: number;
    maxplayers: number;
    spectators: number;
    password: number;
    gamename: string;
    hostname: string;
    mapname: string;
    gamemode: string;
    gamemod: string;
    gametype: string;
    readonly gamenameBytes: Buffer;
    readonly hostnameBytes: Buffer;
    readonly mapnameBytes: Buffer;
    readonly gamemodeBytes: Buffer;
    readonly gamemodBytes: Buffer;
    readonly gametypeBytes: Buffer;
    readonly hasPassword: boolean;
    /** The fields in the order and with the names of tarnpoll-json. */
    toJSON(): {
        ip: string;
        port: number;
        hostport: number;
        gamename: string;
        hostname: string;
        numplayers: number;
        maxplayers: number;
        spectators: number;
        password: number;
        mapname: string;
        gamemode: string;
        gamemod: string;
        gametype: string;
    };
}

/** Why a list ended. */
export type ListEnd = 'complete' | 'truncated' | 'malformed';

/** The servers of one reply, in the master's order, with what the library
 * knows of the reply and its other forms. */
export class ServerList extends Array<Server> {
    private constructor();
    readonly end: ListEnd;
    readonly complete: boolean;
    /** The count the master announced (differs from length unless complete). */
    readonly announced: number;
    readonly compressed: boolean;
    /** "a.b.c.d:port\n" a server, as tarnpoll -o 1 writes. */
    readonly lines: Buffer;
    /** Six bytes a server, as tarnpoll -o 3 writes. */
    readonly records: Buffer;
    /** The reply payload as received: unscrambled, not decompressed. */
    readonly payload: Buffer;
    /** The server list after decompression. */
    readonly listBytes: Buffer;
}

/** A session with one master; its operations run one after the other on
 * its one connection. */
export class Session {
    /** "host", "host:port" (default port 12451), "[IPv6 address]:port";
     * undefined or null: localhost:12451. */
    constructor(master?: string | null, options?: SessionOptions);
    readonly master: string;
    readonly closed: boolean;
    configure(options: SessionOptions): void;
    query(game: Text, options?: QueryOptions): Promise<ServerList>;
    /** The address the session connects to (dotted, or IPv6) and the port. */
    resolve(): Promise<{ address: string; port: number }>;
    disconnect(): Promise<void>;
    /** Ends the session at once; what is in flight or waiting rejects with
     * TARNPOLL_ERR_MISUSE. */
    close(): void;
}

/** One query on a session of its own. */
export function query(
    master: string | null | undefined,
    game: Text,
    options?: QueryOptions & SessionOptions,
): Promise<ServerList>;

export interface Game {
    /** As a query takes it: "UT2004". */
    name: string;
    description: string;
}

export interface Country {
    /** As the country filter takes it: "IT", "UK". */
    code: string;
    name: string;
}

export function games(): Game[];
export function findGames(pattern: Text): Game[];
export function countries(): Country[];

export interface FilterPart {
    /** The part as written, at offset in the expression. */
    text: string;
    offset: number;
    applied: boolean;
    /** Applied: "mod", "map", "country", "version", "players", "slots",
     * "freeslots", "password" or "tvproxy". */
    field: string | null;
    /** Dropped: "unknown key" or "no operator". */
    reason: string | null;
}

export class FilterCheck {
    private constructor();
    parts: FilterPart[];
    readonly applied: FilterPart[];
    readonly dropped: FilterPart[];
    readonly ok: boolean;
    mod: string;
    map: string;
    country: string;
    version: string;
    /** null: no bound. */
    playersMin: number | null;
    playersMax: number | null;
    slotsMin: number | null;
    slotsMax: number | null;
    freeslotsMin: number | null;
    freeslotsMax: number | null;
    /** 0 any, 2 without, 3 with. */
    password: number;
    tvproxy: number;
}

export function checkFilter(text?: Text | null): FilterCheck;

export function clean(text: string, options?: { keepColours?: boolean }): string;
export function clean(text: Uint8Array, options?: { keepColours?: boolean }): Buffer;

/** The library's version ("0.1.1c"). */
export function version(): string;

'use strict';
// The library's result codes and the errors that carry them.
//
// Every failure of the library becomes a TarnpollError: `code` is the name of
// the library's code ('TARNPOLL_ERR_CONNECT'), as Node's own errors name
// theirs, `errno` its number (5), `message` the library's message in the
// tarnpoll program's wording ("Connection refused"), `detail` what the
// message leaves out (the master's address and port, the wait that ran out,
// how far the query had got: "connecting to 127.0.0.1 port 12451: Connection
// refused (10061)"; the message itself where there is nothing to add) and
// `syserr` the system's code of a failed socket call in Windows Sockets
// numbering (10061), or 0. A cancelled query rejects with an AbortError, as
// Node's own calls do.

const codes = Object.freeze({
    TARNPOLL_OK: 0,
    TARNPOLL_ERR_ARGUMENT: 1,
    TARNPOLL_ERR_MEMORY: 2,
    TARNPOLL_ERR_RESOLVE: 3,
    TARNPOLL_ERR_SOCKET: 4,
    TARNPOLL_ERR_CONNECT: 5,
    TARNPOLL_ERR_CONNECT_TIMEOUT: 6,
    TARNPOLL_ERR_SEND: 7,
    TARNPOLL_ERR_TIMEOUT: 8,
    TARNPOLL_ERR_CLOSED: 9,
    TARNPOLL_ERR_RECEIVE: 10,
    TARNPOLL_ERR_PROTOCOL: 11,
    TARNPOLL_ERR_BZIP2: 12,
    TARNPOLL_ERR_MISUSE: 13,
    TARNPOLL_ERR_DEADLINE: 14,
    TARNPOLL_ERR_TOO_LARGE: 15,
});

const names = new Map(Object.entries(codes).map(([name, number]) => [number, name]));

class TarnpollError extends Error {
    constructor(errno, message, syserr = 0, detail = undefined) {
        super(message);
        this.code = names.get(errno) ?? `TARNPOLL_ERR_${errno}`;
        this.errno = errno;
        this.syserr = syserr;
        this.detail = detail || message;
    }
}
Object.defineProperty(TarnpollError.prototype, 'name', {
    value: 'TarnpollError',
    writable: true,
    configurable: true,
});

// What Node's own calls reject with when their signal is aborted (name
// 'AbortError', code 'ABORT_ERR'), with the signal's reason as its cause.
class AbortError extends Error {
    constructor(message = 'The operation was aborted', options = undefined) {
        super(message, options);
        this.code = 'ABORT_ERR';
    }
}
Object.defineProperty(AbortError.prototype, 'name', {
    value: 'AbortError',
    writable: true,
    configurable: true,
});

function errorFor(errno, message, syserr = 0, detail = undefined) {
    return new TarnpollError(errno, message, syserr, detail);
}

function abortError(signal) {
    return new AbortError(undefined, { cause: signal.reason });
}

module.exports = { codes, TarnpollError, AbortError, errorFor, abortError };

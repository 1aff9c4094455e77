'use strict';
// Sessions: one master server, its connection and options, and queries that
// wait in the event loop.
//
// A session's operations (queries, resolve, disconnect) run one after the
// other on its one connection, in the order they were asked for; for
// queries at the same time, use a session each. The addon drives each query
// from the loop (a poll handle on its socket, a timer for the library's
// waits, which count its deadline), so one loop has thousands in flight
// without a thread each.

const native = require('./native');
const { codes, errorFor, abortError } = require('./errors');
const { makeList } = require('./servers');
const { toBytes, describe } = require('./texts');

const DEFAULT_PORT = 12451;

// The library's options (tarnpoll_option).
const OPT_CONNECT_TIMEOUT_MS = 1;
const OPT_READ_TIMEOUT_MS = 2;
const OPT_SEND_TIMEOUT_MS = 3;
const OPT_SCRAMBLE_MODE = 4;
const OPT_RANDOM_SEED = 5;
const OPT_RECONNECT = 6;
const OPT_THREADS = 7;
const OPT_MAX_LIST_BYTES = 9;

function milliseconds(value, name) {
    if (typeof value !== 'number') throw new TypeError(`${name} must be a number of milliseconds`);
    if (!(value > 0) || !Number.isFinite(value))
        throw errorFor(codes.TARNPOLL_ERR_ARGUMENT, `${name} must be above 0 milliseconds, not ${value}`);
    // Rounded up: a short wait must not become no wait.
    return Math.ceil(value);
}

function integer(value, name) {
    if (typeof value !== 'number') throw new TypeError(`${name} must be a number`);
    if (!Number.isInteger(value))
        throw errorFor(codes.TARNPOLL_ERR_ARGUMENT, `${name} must be a whole number, not ${value}`);
    return value;
}

// [option, value] for each option given, in the library's units.
const optionReaders = {
    connectTimeout: (v) => [OPT_CONNECT_TIMEOUT_MS, milliseconds(v, 'connectTimeout')],
    readTimeout: (v) => [OPT_READ_TIMEOUT_MS, milliseconds(v, 'readTimeout')],
    sendTimeout: (v) => [OPT_SEND_TIMEOUT_MS, milliseconds(v, 'sendTimeout')],
    scrambleMode: (v) => [OPT_SCRAMBLE_MODE, integer(v, 'scrambleMode')],
    // The library takes 64 bits; a larger seed keeps its low ones.
    seed: (v) => {
        if (typeof v === 'number') integer(v, 'seed');
        else if (typeof v !== 'bigint') throw new TypeError('seed must be a number or a bigint');
        return [OPT_RANDOM_SEED, BigInt.asIntN(64, BigInt(v))];
    },
    reconnect: (v) => {
        if (typeof v !== 'boolean') throw new TypeError('reconnect must be true or false');
        return [OPT_RECONNECT, v ? 1 : 0];
    },
    threads: (v) => [OPT_THREADS, integer(v, 'threads')],
    maxListBytes: (v) => [OPT_MAX_LIST_BYTES, integer(v, 'maxListBytes')],
};

function optionValues(options) {
    if (options === undefined || options === null) return [];
    if (typeof options !== 'object') throw new TypeError(`the options must be an object, not ${describe(options)}`);
    const values = [];
    for (const [name, value] of Object.entries(options)) {
        const read = optionReaders[name];
        if (read === undefined) throw new TypeError(`unknown option: ${name}`);
        if (value !== undefined) values.push(read(value));
    }
    return values;
}

function closedError() {
    return errorFor(codes.TARNPOLL_ERR_MISUSE, 'the session is closed');
}

function checkSignal(signal) {
    if (signal === undefined || signal === null) return undefined;
    if (typeof signal !== 'object' || typeof signal.aborted !== 'boolean' || typeof signal.addEventListener !== 'function')
        throw new TypeError('signal must be an AbortSignal');
    return signal;
}

// One operation of a session: queued, then run, then settled once (by its
// outcome, an abort or the session's close).
class Operation {
    constructor(signal, run, resolve, reject, settled) {
        this.whenSettled = settled;
        this.signal = signal;
        this.run = run;
        this.resolve = resolve;
        this.reject = reject;
        this.settled = false;
        this.cancel = null; // ends what the addon does for it
        this.onAbort = null;
        if (signal !== undefined) {
            this.onAbort = () => {
                const cancel = this.cancel;
                this.cancel = null;
                if (cancel !== null) cancel();
                this.settle(abortError(signal));
            };
            signal.addEventListener('abort', this.onAbort, { once: true });
        }
    }

    settle(error, value) {
        if (this.settled) return;
        this.settled = true;
        this.cancel = null;
        if (this.onAbort !== null) this.signal.removeEventListener('abort', this.onAbort);
        if (error) this.reject(error);
        else this.resolve(value);
        this.whenSettled(this);
    }
}

class Session {
    #native;
    #master;
    #closed = false;
    #queue = [];
    #current = null;

    // A session with the master at "host", "host:port" (default port 12451),
    // "[IPv6 address]:port" or, when master is undefined or null,
    // localhost:12451. Nothing is
    // looked up or connected until the first query. Options: connectTimeout,
    // readTimeout, sendTimeout (ms), scrambleMode, seed, reconnect, threads.
    constructor(master, options = undefined) {
        if (master === undefined || master === null) master = `localhost:${DEFAULT_PORT}`;
        if (typeof master !== 'string') throw new TypeError(`master must be a string, not ${describe(master)}`);
        const values = optionValues(options);
        this.#master = master;
        this.#native = new native.Session(toBytes(master, 'master'));
        try {
            for (const [option, value] of values) this.#native.setopt(option, value);
        } catch (error) {
            this.#native.close();
            throw error;
        }
    }

    get master() {
        return this.#master;
    }

    get closed() {
        return this.#closed;
    }

    // Sets options (those of the constructor) from the next query on.
    configure(options) {
        if (this.#closed) throw closedError();
        for (const [option, value] of optionValues(options)) this.#native.setopt(option, value);
    }

    // The servers of game that pass options.filter (an expression of
    // tarnpoll -f, such as "players>0,country=IT"). options.timeout: the
    // milliseconds the query may take from its turn on the connection, the
    // host's lookup and the making of its objects included; options.signal:
    // an AbortSignal that ends it at once.
    query(game, options = undefined) {
        let run;
        let signal;
        try {
            const { filter, timeout, signal: given, ...rest } = options ?? {};
            const unknown = Object.keys(rest);
            if (unknown.length !== 0) throw new TypeError(`unknown query option: ${unknown[0]}`);
            signal = checkSignal(given);
            const gameBytes = toBytes(game, 'game');
            const filterBytes = filter === undefined || filter === null ? null : toBytes(filter, 'filter');
            const deadline = timeout === undefined || timeout === null ? 0 : milliseconds(timeout, 'timeout');
            run = (op) => this.#startQuery(op, gameBytes, filterBytes, deadline);
        } catch (error) {
            return Promise.reject(error);
        }
        return this.#enqueue(signal, run);
    }

    // Looks the master's host up now, in the thread pool (a query does it
    // when needed, on the library's own thread; the addresses are kept for
    // the session's life): the address the session connects to (dotted, or
    // IPv6) and the port.
    resolve() {
        return this.#enqueue(undefined, (op) => {
            this.#native.resolve((code, message, syserr, address, port, detail) => {
                if (code !== 0) op.settle(errorFor(code, message, syserr, detail));
                else op.settle(null, { address, port });
            });
        });
    }

    // Closes the connection once the operations asked for before are done;
    // the next query opens a new one.
    disconnect() {
        return this.#enqueue(undefined, (op) => {
            this.#native.disconnect();
            op.settle(null, undefined);
        });
    }

    // Closes the connection and ends the session at once: the query in
    // flight and those waiting reject with TARNPOLL_ERR_MISUSE. Lists it gave
    // stay valid. Closing twice is allowed.
    close() {
        if (this.#closed) return;
        this.#closed = true;
        this.#native.close();
        const waiting = [this.#current, ...this.#queue];
        this.#current = null;
        this.#queue = [];
        for (const op of waiting) if (op !== null) op.settle(closedError());
    }

    [Symbol.for('nodejs.util.inspect.custom')]() {
        return `Session <${this.#master}${this.#closed ? ' closed' : ''}>`;
    }

    #startQuery(op, gameBytes, filterBytes, deadline) {
        const ends = deadline === 0 ? Infinity : performance.now() + deadline;
        // The library keeps the deadline until the reply is received, the
        // addon while it is decoded; the objects of a long list are made
        // after that, between turns of the loop, in the same time.
        const stopped = () => {
            if (!op.settled && performance.now() >= ends) {
                const code = codes.TARNPOLL_ERR_DEADLINE;
                const detail = `the query's deadline of ${deadline} ms passed while the servers were made into objects`;
                op.settle(errorFor(code, native.strerror(code), 0, detail));
            }
            return op.settled;
        };
        this.#native.query(gameBytes, filterBytes, deadline, (code, message, syserr, detail, result) => {
            if (op.settled) return;
            if (code !== 0) return op.settle(errorFor(code, message, syserr, detail));
            op.cancel = null;
            makeList(result, stopped).then(
                (list) => op.settle(null, list),
                (error) => op.settle(error),
            );
        });
        op.cancel = () => this.#native.cancel();
    }

    #enqueue(signal, run) {
        return new Promise((resolve, reject) => {
            if (this.#closed) return reject(closedError());
            if (signal !== undefined && signal.aborted) return reject(abortError(signal));
            this.#queue.push(new Operation(signal, run, resolve, reject, (op) => this.#settled(op)));
            this.#next();
        });
    }

    // Starts the next operation when none is running and the addon has
    // nothing of an abandoned one left.
    #next() {
        if (this.#current !== null || this.#closed) return;
        let op;
        do op = this.#queue.shift();
        while (op !== undefined && op.settled);
        if (op === undefined) return;
        this.#current = op;
        const go = () => {
            if (op.settled || this.#closed) return;
            try {
                op.run(op);
            } catch (error) {
                op.settle(error);
            }
        };
        if (!this.#native.whenIdle(go)) go();
    }

    #settled(op) {
        if (this.#current !== op) return;
        this.#current = null;
        queueMicrotask(() => this.#next());
    }
}

if (typeof Symbol.dispose === 'symbol') {
    Session.prototype[Symbol.dispose] = function dispose() {
        this.close();
    };
}
if (typeof Symbol.asyncDispose === 'symbol') {
    Session.prototype[Symbol.asyncDispose] = async function asyncDispose() {
        this.close();
    };
}

// One query on a session of its own, closed when it ends. options: filter,
// timeout, signal and the options of Session.
async function query(master, game, options = undefined) {
    const { filter, timeout, signal, ...sessionOptions } = options ?? {};
    const session = new Session(master, sessionOptions);
    try {
        return await session.query(game, { filter, timeout, signal });
    } finally {
        session.close();
    }
}

module.exports = { Session, query, DEFAULT_PORT };

'use strict';
// Every kind of failure as a TarnpollError with the library's code, number,
// message and detail: refused, no answer, closed, not a frame, bad bzip2
// data, an unknown host, the deadline (the library's, and the binding's
// while a reply is decoded in the thread pool); arguments that can't be
// sent; a closed session.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startMaster, startFakeMaster, refusedAddress, frame, within, sampleServers, SAMPLE } = require('./support');
const tarnpoll = require('..');
const native = require('../lib/native');

async function failure(address, options) {
    try {
        await tarnpoll.query(address, 'UT2004', options);
    } catch (error) {
        return error;
    }
    assert.fail(`the query of ${address} did not fail`);
}

// detail: the text, or a regular expression it must match.
function assertError(error, code, message, syserr = 0, detail = message) {
    assert.ok(error instanceof tarnpoll.TarnpollError && error instanceof Error, String(error));
    assert.deepEqual(
        { name: error.name, code: error.code, errno: error.errno, message: error.message, syserr: error.syserr },
        { name: 'TarnpollError', code, errno: tarnpoll.codes[code], message, syserr },
    );
    if (detail instanceof RegExp) assert.match(error.detail, detail);
    else assert.equal(error.detail, detail);
}

// "127.0.0.1 port N", as the library's details name a master.
const place = (address) => address.replace(':', ' port ');

test('failures of the connection and of the reply', async (t) => {
    const slow = await startMaster(t, '--servers', '/dev/null', '--delay-ms', '5000');
    const refused = await refusedAddress();
    const half = await startFakeMaster(t, [frame(Buffer.alloc(100)).subarray(0, 20)]);
    const http = await startFakeMaster(t, [Buffer.from('HTTP/1.0 400 Bad Request\r\n\r\n')]);
    const bzip2 = await startFakeMaster(t, [frame(Buffer.from('\0\x40\0\0\0\0\0\0\x10\0\0\0BZh9 not bzip2 at all', 'latin1'))]);
    const plain = await startFakeMaster(t, [frame(Buffer.alloc(28))]);
    const noReply = 'connection lost, no reply received';
    const cases = [
        // [what, address, options, code, message, syserr, detail]
        ['refused', refused, {}, 'TARNPOLL_ERR_CONNECT', 'Connection refused', 10061,
            `connecting to ${place(refused)}: Connection refused (10061)`],
        ['no answer in the read wait', slow.address, { readTimeout: 300 }, 'TARNPOLL_ERR_TIMEOUT', noReply, 0,
            `waiting for the reply from ${place(slow.address)}: nothing came for the read wait of 300 ms; ` +
                "0 of the reply's 8 header bytes received"],
        ['half a frame, then the connection closes', half.address, {}, 'TARNPOLL_ERR_CLOSED', noReply, 0,
            `the master ${place(half.address)} closed the connection in the middle of its reply; ` +
                "the header and 12 of the reply's 100 bytes received"],
        ['a list past maxListBytes', plain.address, { maxListBytes: 10 }, 'TARNPOLL_ERR_TOO_LARGE',
            'server list larger than 10 bytes', 0,
            `the list from ${place(plain.address)} passed the limit of 10 bytes (TARNPOLL_OPT_MAX_LIST_BYTES)`],
        ['not a frame', http.address, {}, 'TARNPOLL_ERR_PROTOCOL', noReply, 0,
            `the reply from ${place(http.address)} is not a frame of the master-server protocol: it begins with 48 54, not CE CE`],
        ['bzip2 data that does not decompress', bzip2.address, {}, 'TARNPOLL_ERR_BZIP2', 'invalid bz2 compressed data (-4)', 0,
            `the compressed list from ${place(bzip2.address)} did not decompress: bzip2's code -4`],
        // Looked up on the library's own thread; the system's code of a
        // failed lookup is 11001 to 11004, as the resolver's answer goes.
        ['an unknown host', 'no-such-host.invalid:12451', {}, 'TARNPOLL_ERR_RESOLVE',
            'Unable to resolv hostname (no-such-host.invalid)', [11001, 11002, 11003, 11004],
            /^looking up no-such-host\.invalid: .+ \(1100[1-4]\)$/],
    ];
    const errors = await Promise.all(cases.map(([, address, options]) => failure(address, options)));
    for (const [index, [what, , , code, message, syserr, detail]] of cases.entries()) {
        const error = errors[index];
        const expected = Array.isArray(syserr) && syserr.includes(error.syserr) ? error.syserr : syserr;
        await t.test(what, () => assertError(error, code, message, expected, detail));
    }
});

test('the deadline ends a query at once and closes its socket', async (t) => {
    // The master takes the request and never answers; the library's own read
    // wait is far longer than the deadline.
    const silent = await startFakeMaster(t, [null]);
    const session = new tarnpoll.Session(silent.address, { readTimeout: 60000 });
    t.after(() => session.close());
    const error = await session.query('UT2004', { timeout: 200 }).catch((e) => e);
    assertError(error, 'TARNPOLL_ERR_DEADLINE', "the query's deadline passed", 0,
        `the query's deadline of 200 ms passed while waiting for the reply from ${place(silent.address)} ` +
            "(0 of the reply's 8 header bytes received)");
    assert.equal(error.errno, 14);
    await within(silent.peerClosed, 'the close of the connection');

    // A master by name (looked up on the library's thread) that waits
    // before it answers: past the deadline, then answered on a new
    // connection by a query without one (the library keeps the deadline in
    // the session: the next query must not inherit it).
    const slow = await startMaster(t, '--servers', SAMPLE, '--delay-ms', '1000');
    const other = new tarnpoll.Session(`localhost:${slow.port}`);
    t.after(() => other.close());
    assertError(await other.query('UT2004', { timeout: 100 }).catch((e) => e), 'TARNPOLL_ERR_DEADLINE',
        "the query's deadline passed", 0, /^the query's deadline of 100 ms passed while .*localhost/);
    assert.equal((await other.query('UT2004')).length, sampleServers('UT2004').length);
});

test('the deadline while the reply waits for the thread pool', async (t) => {
    // Every thread of the pool waits to open a FIFO that nobody writes:
    // the decoding of a large reply can't begin before the deadline, which
    // the library no longer counts once the reply is received.
    const master = await startMaster(t, '--generate', '100000', '--compress-above', '0');
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnpoll-node-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const threads = Number(process.env.UV_THREADPOOL_SIZE || 4);
    const fifos = Array.from({ length: threads }, (_, i) => path.join(folder, `fifo${i}`));
    for (const fifo of fifos) execFileSync('mkfifo', [fifo]);
    const held = fifos.map((fifo) => fs.promises.open(fifo, 'r'));
    let released = false;
    const release = () => {
        if (released) return;
        released = true;
        for (const fifo of fifos) fs.closeSync(fs.openSync(fifo, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
    };
    const session = new tarnpoll.Session(master.address);
    t.after(() => session.close());
    const before = native.counters();
    // Let go after 10 s at the latest, so that a query the deadline does
    // not end gets its list.
    const late = setTimeout(release, 10000);
    let error;
    try {
        error = await within(session.query('UT2004', { timeout: 2000 }).catch((e) => e), 'the end of the query');
    } finally {
        clearTimeout(late);
        release();
        for (const handle of await Promise.all(held)) await handle.close();
    }
    assertError(error, 'TARNPOLL_ERR_DEADLINE', "the query's deadline passed", 0,
        "the query's deadline of 2000 ms passed while the reply was decoded");
    assert.equal(native.counters().decodedApart - before.decodedApart, 1);
    // The session goes on once the pool has given it back.
    assert.equal((await within(session.query('UT2004'), 'the next query')).length, 100000);
    assert.equal(native.counters().abandonedApart - before.abandonedApart, 1);
});

test('a connection the master closed', async (t) => {
    const closing = await startMaster(t, '--servers', SAMPLE, '--close-after', '1');
    const session = new tarnpoll.Session(closing.address, { reconnect: false });
    t.after(() => session.close());
    assert.ok((await session.query('UT2004')).length > 0);
    // Whether the request still goes out before the reset comes back depends
    // on the kernel's timing; each way the connection is lost.
    const error = await session.query('UT2004').catch((e) => e);
    assert.ok(['TARNPOLL_ERR_CLOSED', 'TARNPOLL_ERR_SEND', 'TARNPOLL_ERR_RECEIVE'].includes(error.code), String(error));
    // The next query opens a new connection.
    assert.ok((await session.query('UT2004')).length > 0);
});

test('arguments that cannot be sent, options out of range', async (t) => {
    const master = await startMaster(t, '--servers', SAMPLE);
    const session = new tarnpoll.Session(master.address);
    t.after(() => session.close());
    const argument = (error) => error instanceof tarnpoll.TarnpollError && error.code === 'TARNPOLL_ERR_ARGUMENT';
    for (const [game, filter] of [['UT\0', null], ['UT2004', 'players>0\0'], ['\u20ac', null]])
        await assert.rejects(session.query(game, { filter }), argument);
    for (const [game, options] of [[2004, {}], ['UT2004', { filter: 5 }], ['UT2004', { signal: {} }],
        ['UT2004', { timeout: '5' }], ['UT2004', { fliter: 'x' }]])
        await assert.rejects(session.query(game, options), TypeError);
    await assert.rejects(session.query('UT2004', { timeout: -1 }), argument);
    assert.ok((await session.query(Buffer.from('UT2004'), { filter: Buffer.from('players>0') })).length > 0);

    for (const options of [{ readTimeout: 0 }, { connectTimeout: -1 }, { sendTimeout: NaN },
        { scrambleMode: 3 }, { readTimeout: 3e9 }, { threads: 0 }, { threads: 1.5 }])
        assert.throws(() => new tarnpoll.Session('127.0.0.1:1', options), argument, JSON.stringify(options));
    for (const options of [{ reconnect: 1 }, { seed: '1' }, { readTimout: 5 }])
        assert.throws(() => new tarnpoll.Session('127.0.0.1:1', options), TypeError);
    assert.throws(() => session.configure({ scrambleMode: 7 }), argument);
    session.configure({ scrambleMode: 0, seed: 2n ** 70n + 5n, threads: 1 });
    assert.ok((await session.query('UT2004')).length > 0);
});

test('a closed session', async (t) => {
    const silent = await startFakeMaster(t, [null]);
    const session = new tarnpoll.Session(silent.address, { readTimeout: 60000 });
    const inFlight = session.query('UT2004');
    const waiting = session.query('Q3');
    await silent.requested;
    session.close();
    session.close();
    const closed = (error) => error.code === 'TARNPOLL_ERR_MISUSE' && error.message === 'the session is closed';
    await assert.rejects(inFlight, closed);
    await assert.rejects(waiting, closed);
    await assert.rejects(session.query('UT2004'), closed);
    assert.throws(() => session.configure({ threads: 2 }), closed);
    await within(silent.peerClosed, 'the close of the connection');
    assert.equal(session.closed, true);
});

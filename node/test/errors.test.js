'use strict';
// Every kind of failure as a TarnpollError with the library's code, number
// and message: refused, no answer, closed, not a frame, bad bzip2 data, an
// unknown host, the deadline; arguments that can't be sent; a closed
// session.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMaster, startFakeMaster, refusedAddress, frame, within, sampleServers, SAMPLE } = require('./support');
const tarnpoll = require('..');

async function failure(address, options) {
    try {
        await tarnpoll.query(address, 'UT2004', options);
    } catch (error) {
        return error;
    }
    assert.fail(`the query of ${address} did not fail`);
}

function assertError(error, code, message, syserr = 0) {
    assert.ok(error instanceof tarnpoll.TarnpollError && error instanceof Error, String(error));
    assert.deepEqual(
        { name: error.name, code: error.code, errno: error.errno, message: error.message, syserr: error.syserr },
        { name: 'TarnpollError', code, errno: tarnpoll.codes[code], message, syserr },
    );
}

test('failures of the connection and of the reply', async (t) => {
    const slow = await startMaster(t, '--servers', '/dev/null', '--delay-ms', '5000');
    const cases = [
        // [what, address, options, code, message, syserr]
        ['refused', await refusedAddress(), {}, 'TARNPOLL_ERR_CONNECT', 'Connection refused', 10061],
        ['no answer in the read wait', slow.address, { readTimeout: 300 }, 'TARNPOLL_ERR_TIMEOUT',
            'connection lost, no reply received', 0],
        ['half a frame, then the connection closes',
            (await startFakeMaster(t, [frame(Buffer.alloc(100)).subarray(0, 20)])).address, {},
            'TARNPOLL_ERR_CLOSED', 'connection lost, no reply received', 0],
        ['not a frame', (await startFakeMaster(t, [Buffer.from('HTTP/1.0 400 Bad Request\r\n\r\n')])).address, {},
            'TARNPOLL_ERR_PROTOCOL', 'connection lost, no reply received', 0],
        ['bzip2 data that does not decompress',
            (await startFakeMaster(t, [frame(Buffer.from('\0\x40\0\0\0\0\0\0\x10\0\0\0BZh9 not bzip2 at all', 'latin1'))])).address,
            {}, 'TARNPOLL_ERR_BZIP2', 'invalid bz2 compressed data (-4)', 0],
        // Looked up in the thread pool; the system's code of a failed lookup
        // is 11001 to 11004, as the resolver's answer goes.
        ['an unknown host', 'no-such-host.invalid:12451', {}, 'TARNPOLL_ERR_RESOLVE',
            'Unable to resolv hostname (no-such-host.invalid)', [11001, 11002, 11003, 11004]],
    ];
    const errors = await Promise.all(cases.map(([, address, options]) => failure(address, options)));
    for (const [index, [what, , , code, message, syserr]] of cases.entries()) {
        const error = errors[index];
        const expected = Array.isArray(syserr) && syserr.includes(error.syserr) ? error.syserr : syserr;
        await t.test(what, () => assertError(error, code, message, expected));
    }
});

test('the deadline ends a query at once and closes its socket', async (t) => {
    // The master takes the request and never answers; the library's own read
    // wait is far longer than the deadline.
    const silent = await startFakeMaster(t, [null]);
    const session = new tarnpoll.Session(silent.address, { readTimeout: 60000 });
    t.after(() => session.close());
    const error = await session.query('UT2004', { timeout: 200 }).catch((e) => e);
    assertError(error, 'TARNPOLL_ERR_DEADLINE', "the query's deadline passed");
    assert.equal(error.errno, 14);
    await within(silent.peerClosed, 'the close of the connection');

    // A master by name (looked up in the thread pool first) that waits
    // before it answers: past the deadline, then answered on a new
    // connection.
    const slow = await startMaster(t, '--servers', SAMPLE, '--delay-ms', '1000');
    const other = new tarnpoll.Session(`localhost:${slow.port}`);
    t.after(() => other.close());
    assertError(await other.query('UT2004', { timeout: 100 }).catch((e) => e), 'TARNPOLL_ERR_DEADLINE',
        "the query's deadline passed");
    assert.equal((await other.query('UT2004', { timeout: 30000 })).length, sampleServers('UT2004').length);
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

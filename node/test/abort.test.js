'use strict';
// Cancellation with an AbortSignal: the query ends at once with an
// AbortError and its socket is closed, whether it waits for the master,
// waits for its turn on a session, or is being decoded in the thread pool;
// a signal used for many queries keeps no listener of theirs.

const test = require('node:test');
const assert = require('node:assert/strict');
const { getEventListeners } = require('node:events');
const { startMaster, startFakeMaster, within, sampleServers, SAMPLE } = require('./support');
const tarnpoll = require('..');
const native = require('../lib/native');

const aborted = (reason) => (error) => {
    assert.ok(error instanceof tarnpoll.AbortError, String(error));
    assert.equal(error.name, 'AbortError');
    assert.equal(error.code, 'ABORT_ERR');
    assert.equal(error.cause, reason);
    return true;
};

test('an abort while the master has not answered', async (t) => {
    const silent = await startFakeMaster(t, [null]);
    const controller = new AbortController();
    // A session kept open: the abort alone closes the connection.
    const session = new tarnpoll.Session(silent.address, { readTimeout: 60000 });
    t.after(() => session.close());
    const query = session.query('UT2004', { signal: controller.signal });
    await within(silent.requested, 'the request');
    const reason = new Error('the user went away');
    controller.abort(reason);
    await assert.rejects(query, aborted(reason));
    await within(silent.peerClosed, 'the close of the connection');
    assert.equal(session.closed, false);
});

test('a signal aborted already: no connection is made', async (t) => {
    const fake = await startFakeMaster(t, [null]);
    const reason = new Error('too late');
    await assert.rejects(tarnpoll.query(fake.address, 'UT2004', { signal: AbortSignal.abort(reason) }), aborted(reason));
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(fake.connections, 0);
});

test('an abort of a query waiting for its turn on a session', async (t) => {
    const slow = await startMaster(t, '--servers', SAMPLE, '--delay-ms', '300');
    const session = new tarnpoll.Session(slow.address);
    t.after(() => session.close());
    const controller = new AbortController();
    const first = session.query('UT2004');
    const second = session.query('Q3', { signal: controller.signal });
    const third = session.query('CoD4');
    controller.abort();
    await assert.rejects(second, aborted(controller.signal.reason));
    assert.equal((await first).length, sampleServers('UT2004').length);
    assert.equal((await third).length, sampleServers('CoD4').length);
});

test('aborts at any moment of a large query, and the session goes on', async (t) => {
    // Large enough to be decoded in the thread pool and made into objects
    // over many turns of the loop. The aborts come later and later
    // until one has come while the pool had the query: its connection is
    // then closed when the pool gives it back, and the query after it, asked
    // for at the same time, starts only then.
    const master = await startMaster(t, '--generate', '200000', '--compress-above', '0');
    const session = new tarnpoll.Session(master.address);
    t.after(() => session.close());
    const whole = (await session.query('UT2004')).length;
    assert.equal(whole, 200000);
    const outcomes = new Set();
    const before = native.counters().abandonedApart;
    for (let ms = 0; ms < 1000 && native.counters().abandonedApart === before; ms += 7) {
        const signal = AbortSignal.timeout(ms);
        const first = session.query('UT2004', { signal });
        const next = session.query('UT2004');
        try {
            const servers = await within(first, 'the end of the query');
            assert.equal(servers.length, whole);
            outcomes.add('list');
        } catch (error) {
            aborted(signal.reason)(error);
            outcomes.add('abort');
        }
        assert.equal((await within(next, 'the end of the query after it')).length, whole);
        assert.equal(getEventListeners(signal, 'abort').length, 0);
    }
    assert.ok(outcomes.has('abort'));
    assert.ok(native.counters().abandonedApart > before, 'no abort came while the pool had the query');
    assert.equal((await within(session.query('UT2004'), 'the last query')).length, whole);
});

test('a signal used for many queries keeps none of their listeners', async (t) => {
    const master = await startMaster(t, '--servers', SAMPLE);
    const controller = new AbortController();
    const session = new tarnpoll.Session(master.address);
    t.after(() => session.close());
    for (let i = 0; i < 20; i++) await session.query('UT2004', { signal: controller.signal });
    await session.query('no-such-game', { signal: controller.signal, timeout: 10000 });
    assert.equal(getEventListeners(controller.signal, 'abort').length, 0);
});

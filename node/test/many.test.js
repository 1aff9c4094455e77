'use strict';
// A thousand queries at once on one loop, each on a session of its own,
// against one tarnpoll-master: all of them end with their whole list. Their
// time and memory are measured by bench/node-queries, not here.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMaster } = require('./support');
const tarnpoll = require('..');
const native = require('../lib/native');

const QUERIES = 1000;

test('1,000 queries at once', async (t) => {
    // Replies in small pieces after a wait: every query is in flight with
    // all the others, and is read in many steps.
    const master = await startMaster(t, '--generate', '300', '--delay-ms', '200', '--piece-size', '1024',
        '--max-open', String(2 * QUERIES), '--max-per-address', String(2 * QUERIES));
    const one = () => tarnpoll.query(master.address, 'UT2004', { readTimeout: 60000, timeout: 120000 });
    const lists = await Promise.all(Array.from({ length: QUERIES }, one));
    // All of them were in flight at once in the addon, and none is now.
    assert.deepEqual([native.counters().queriesMost, native.counters().queries], [QUERIES, 0]);
    assert.deepEqual(new Set(lists.map((servers) => servers.length)), new Set([300]));
    assert.ok(lists.every((servers) => servers.complete));
    assert.deepEqual(lists[0].map((s) => s.toJSON()), lists[QUERIES - 1].map((s) => s.toJSON()));
});

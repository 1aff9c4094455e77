'use strict';
// Queries against tarnpoll-master: the servers of the sample list field by
// field, texts as the bytes the master sent, a filter, several games on one
// connection, the list's other forms, large lists, compressed and plain,
// alike whichever way they are decoded; and a master on IPv6.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startMaster, startFakeMaster, frame, sampleServers, SAMPLE } = require('./support');
const tarnpoll = require('..');
const native = require('../lib/native');

const fields = (server) => ({
    ip: server.ip,
    port: server.port,
    hostport: server.hostport,
    numplayers: server.numplayers,
    maxplayers: server.maxplayers,
    spectators: server.spectators,
    password: server.password,
    gamename: server.gamename,
    hostname: server.hostname,
    mapname: server.mapname,
    gamemode: server.gamemode,
    gamemod: server.gamemod,
    gametype: server.gametype,
});

test('the servers of the sample list, every field, and a filter', async (t) => {
    const master = await startMaster(t, '--servers', SAMPLE);
    for (const game of ['UT2004', 'Q3', 'CoD4']) {
        const expected = sampleServers(game);
        const servers = await tarnpoll.query(master.address, game);
        assert.ok(expected.length > 0);
        assert.deepEqual(servers.map(fields), expected.map(({ country, ...rest }) => rest));
        assert.ok(servers[0] instanceof tarnpoll.Server && Array.isArray(servers));
        assert.equal(servers.end, 'complete');
        assert.equal(servers.complete, true);
        assert.equal(servers.announced, expected.length);
    }

    // Latin-1 texts: one character a byte, and the bytes at hand.
    const ut = await tarnpoll.query(master.address, 'UT2004', { filter: 'country=IT' });
    const elite = ut.find((server) => server.ip === '192.0.2.158');
    assert.equal(elite.hostname, '=ABC= \u00c9lite Fran\u00e7aise #5');
    assert.deepEqual(elite.hostnameBytes, Buffer.from('=ABC= \xc9lite Fran\xe7aise #5', 'latin1'));
    assert.equal(tarnpoll.clean(elite.hostname), '=ABC= Elite Francaise #5');
    assert.deepEqual(
        ut.map((server) => server.ip),
        sampleServers('UT2004').filter((s) => s.country === 'IT').map((s) => s.ip),
    );

    // The other forms of the same reply.
    assert.equal(ut.lines.toString('latin1'), ut.map((s) => `${s.ip}:${s.port}\n`).join(''));
    assert.equal(ut.records.length, 6 * ut.length);
    assert.deepEqual([...ut.records.subarray(0, 6)], [192, 0, 2, 158, 7778 >> 8, 7778 & 0xff]);
    assert.equal(ut.payload[0], 0); // the master's plain payloads begin so
    assert.equal(ut.listBytes[0], ut.length);
    assert.deepEqual(JSON.parse(JSON.stringify(ut))[0], { ...fields(elite), hostname: elite.hostname });
    assert.ok(!(ut.map((s) => s) instanceof tarnpoll.ServerList));
});

test('a session asks for several games on one connection', async (t) => {
    // The master takes one connection only: a second would find nobody.
    const master = await startMaster(t, '--servers', SAMPLE, '--max-connections', '1');
    const session = new tarnpoll.Session(master.address, { readTimeout: 10000 });
    t.after(() => session.close());
    const [ut, q3, busy] = await Promise.all([
        session.query('UT2004'),
        session.query('Q3'),
        session.query('UT2004', { filter: 'players>5' }),
    ]);
    assert.equal(ut.length, sampleServers('UT2004').length);
    assert.equal(q3.length, sampleServers('Q3').length);
    assert.ok(busy.length > 0 && busy.length < ut.length && busy.every((s) => s.numplayers > 5));
    assert.deepEqual(await session.resolve(), { address: '127.0.0.1', port: master.port });
    assert.equal((await session.query('CoD4')).length, sampleServers('CoD4').length);
});

test('large lists, compressed and plain, decoded in the thread pool or not', async (t) => {
    // Above the bytes from which the library leaves a reply to be decoded
    // apart from the loop, across many batches of objects. The masters
    // answer at once: the step that sends the request may take the whole
    // reply, and leaves it undecoded all the same.
    const count = 50000;
    const compressed = await startMaster(t, '--generate', String(count), '--compress-above', '0');
    const plain = await startMaster(t, '--generate', String(count), '--compress-above', '4294967295');
    const small = await startMaster(t, '--generate', '300', '--compress-above', '0');

    const before = native.counters();
    const a = await tarnpoll.query(compressed.address, 'UT2004');
    const b = await tarnpoll.query(plain.address, 'UT2004');
    const middle = native.counters();
    const c = await tarnpoll.query(small.address, 'UT2004');
    const after = native.counters();

    assert.equal(a.length, count);
    assert.equal(a.compressed, true);
    assert.equal(b.compressed, false);
    assert.deepEqual(a.map(fields), b.map(fields));
    assert.deepEqual(a.slice(0, 300).map(fields), c.map(fields));
    // Every server against the library's own lines, across the chunks of
    // texts and the batches of objects.
    assert.equal(a.map((s) => `${s.ip}:${s.port}\n`).join(''), a.lines.toString());
    assert.equal(a.lines.toString(), b.lines.toString());
    // Each of the large ones was decoded in the pool; the small one on the
    // loop's thread.
    assert.equal(middle.decodedApart - before.decodedApart, 2, JSON.stringify({ before, middle }));
    assert.equal(after.decodedApart, middle.decodedApart);
});

test('a master on IPv6', async (t) => {
    // One server, the list plain: a payload of 8 header bytes, the count
    // and the record.
    const text = (value) => Buffer.concat([Buffer.from([value.length]), Buffer.from(value, 'latin1')]);
    const numbers = Buffer.alloc(9);
    numbers.writeUInt16LE(3, 0);
    numbers.writeUInt16LE(16, 2);
    const record = Buffer.concat([Buffer.from([1, 2, 0, 192, 0x62, 0x1e, 0x61, 0x1e]), text('UT2004'), text('v6 host'),
        numbers, text('DM-Map'), text(''), text(''), text(''), Buffer.alloc(2)]);
    const ipv6 = await startFakeMaster(t, [frame(Buffer.concat([Buffer.alloc(8), Buffer.from([1]), record]))], '::1');
    assert.equal(ipv6.address, `[::1]:${ipv6.port}`);
    const session = new tarnpoll.Session(ipv6.address);
    t.after(() => session.close());
    const servers = await session.query('UT2004');
    assert.deepEqual(servers.map((s) => [s.ip, s.port, s.hostport, s.hostname, s.numplayers, s.maxplayers]),
        [['192.0.2.1', 7777, 7778, 'v6 host', 3, 16]]);
    assert.deepEqual(await session.resolve(), { address: '::1', port: ipv6.port });
});

'use strict';
// The catalogues, the filter check and clean as JavaScript values: rows as
// the library has them, parts of a filter with their text and place, bounds
// left open as null, Latin-1 strings in and out, Buffers kept Buffers.

const test = require('node:test');
const assert = require('node:assert/strict');
require('../test/support');
const tarnpoll = require('..');

test('the game and country catalogues and the game search', () => {
    const games = tarnpoll.games();
    assert.deepEqual(games.find((game) => game.name === 'UT2004'), {
        name: 'UT2004',
        description: 'Unreal Tournament 2004',
    });
    assert.equal(new Set(games.map((game) => game.name)).size, games.length);
    // The search of tarnpoll -s: A to Z in any case, name or title.
    const quake = tarnpoll.findGames('qUaKe');
    assert.deepEqual(quake, games.filter((g) => /quake/i.test(g.name) || /quake/i.test(g.description)));
    assert.ok(quake.length > 1);
    assert.deepEqual(tarnpoll.findGames(''), []);
    assert.deepEqual(tarnpoll.findGames('no game is called so'), []);
    assert.deepEqual(tarnpoll.countries().find((country) => country.code === 'IT'), { code: 'IT', name: 'Italy' });
});

test('what a filter expression means to the master', () => {
    const check = tarnpoll.checkFilter('contry=DE players>0,map=DM-\xc9pave');
    assert.deepEqual(check.dropped, [{ text: 'contry=DE', offset: 0, applied: false, field: null, reason: 'unknown key' }]);
    assert.deepEqual(check.applied.map((part) => [part.text, part.offset, part.field]), [
        ['players>0', 10, 'players'],
        ['map=DM-\xc9pave', 20, 'map'],
    ]);
    assert.equal(check.ok, false);
    assert.equal(check.map, 'DM-\xc9pave');
    assert.equal(check.playersMin, 1);
    assert.equal(check.playersMax, null);
    assert.equal(check.password, 0);
    assert.equal(tarnpoll.checkFilter('password=0').password, 2);
    for (const empty of [undefined, null, '']) {
        const none = tarnpoll.checkFilter(empty);
        assert.deepEqual([none.parts, none.ok, none.slotsMin, none.mod], [[], true, null, '']);
    }
});

test('clean, and the version', () => {
    assert.equal(tarnpoll.clean('^1Red^7 \xc9lite'), 'Red Elite');
    assert.equal(tarnpoll.clean('^1Red^7 \xc9lite', { keepColours: true }), '^1Red^7 \xc9lite');
    assert.deepEqual(tarnpoll.clean(Buffer.from('^1Red\0^7 rest')), Buffer.from('Red'));
    assert.equal(tarnpoll.clean('Red\0 rest'), 'Red');
    assert.deepEqual(tarnpoll.clean(new Uint8Array(Buffer.from('xx^2Blue')).subarray(2)), Buffer.from('Blue'));
    assert.throws(() => tarnpoll.clean(5), TypeError);
    // The package's version is the library's, less its letter.
    assert.match(tarnpoll.version(), new RegExp(`^${require('../package.json').version.replace(/\./g, '\\.')}[a-z]?$`));
});

'use strict';
// What needs no master: the game and country catalogues, the filter check,
// text cleaning and the library's version.

const native = require('./native');
const { toBytes, describe } = require('./texts');

// The game catalogue, in the order of tarnpoll -l: { name, description },
// name as a query takes it ("UT2004").
function games() {
    return native.games();
}

// The catalogue's games whose name or title holds pattern, letter case of A
// to Z ignored, as tarnpoll -s searches. An empty pattern finds nothing.
function findGames(pattern) {
    const found = native.findGames(toBytes(pattern, 'pattern'));
    if (found.length === 0) return [];
    const rows = native.games();
    return found.map((index) => rows[index]);
}

// The country codes of the country filter, in the order of tarnpoll -c:
// { code, name }.
function countries() {
    return native.countries();
}

// What a filter expression means to the master: every part in the order of
// the text ({ text, offset, applied, field, reason }), the parts applied and
// dropped, and the filter block the request will carry.
class FilterCheck {
    constructor(parts, block) {
        this.parts = parts;
        this.mod = block.mod;
        this.map = block.map;
        this.country = block.country;
        this.version = block.version;
        this.playersMin = block.playersMin;
        this.playersMax = block.playersMax;
        this.slotsMin = block.slotsMin;
        this.slotsMax = block.slotsMax;
        this.freeslotsMin = block.freeslotsMin;
        this.freeslotsMax = block.freeslotsMax;
        this.password = block.password;
        this.tvproxy = block.tvproxy;
    }

    // The parts that became conditions of the request.
    get applied() {
        return this.parts.filter((part) => part.applied);
    }

    // The parts the request leaves out (the tarnpoll program drops them
    // without a word: "contry=DE" asks for every server).
    get dropped() {
        return this.parts.filter((part) => !part.applied);
    }

    get ok() {
        return this.parts.every((part) => part.applied);
    }
}

// Checks a filter expression of tarnpoll -f (undefined, null or "" for an
// empty one).
function checkFilter(text) {
    const bytes = text === undefined || text === null ? Buffer.alloc(0) : toBytes(text, 'filter');
    const result = native.checkFilter(bytes);
    const written = bytes.toString('latin1');
    const parts = result.parts.map((part) => ({
        text: written.slice(part.offset, part.offset + part.length),
        offset: part.offset,
        applied: part.applied,
        field: part.field,
        reason: part.reason,
    }));
    return new FilterCheck(parts, result);
}

// A server text cleaned as the tarnpoll program's detail lines show it:
// colour codes, escape sequences and control bytes go and accented letters
// become plain ones; with keepColours only backslashes and line breaks are
// replaced. The text ends at a zero byte, if it has one. A string (Latin-1,
// as the servers' texts are) gives a string, bytes give a Buffer.
function clean(text, options = undefined) {
    const keepColours = Boolean(options?.keepColours);
    if (typeof text === 'string') {
        // A zero byte ends the text here as in the library.
        const end = text.indexOf('\0');
        const bytes = toBytes(end < 0 ? text : text.slice(0, end), 'text');
        return native.clean(bytes, keepColours).toString('latin1');
    }
    if (text instanceof Uint8Array)
        return native.clean(Buffer.from(text.buffer, text.byteOffset, text.byteLength), keepColours);
    throw new TypeError(`text must be a string or a Buffer, not ${describe(text)}`);
}

// The library's version, as the tarnpoll program's banner gives it ("0.1.1c").
function version() {
    return native.version();
}

module.exports = { games, findGames, countries, checkFilter, FilterCheck, clean, version };

'use strict';
// Servers and server lists: the records of a reply as JavaScript objects.
//
// The addon hands over a list as columns (the bytes of every text of the
// list in chunks, where each text ends, and the numbers), and the list
// handle of the library for the other forms of the same reply. The objects
// are made here, a batch at a time, each chunk made one Latin-1 string when
// its servers' turn comes: between batches the loop goes on with other work,
// so a list of a million servers does not hold it up.

const native = require('./native');

const TEXTS = 7; // the dotted address, then the record's six texts
const NUMBERS = 6; // hostport, port, numplayers, maxplayers, spectators, password
const BATCH = 2048;

const FORMAT_LIST = 0;
const FORMAT_PAYLOAD = 1;
const FORMAT_LINES = 2;
const FORMAT_RECORDS = 3;

const endNames = ['complete', 'truncated', 'malformed'];

// One game server of a list. Numbers are numbers; `ip` is the dotted address
// and `port` the query port, as the tarnpoll program lists them. The texts
// are strings decoded as Latin-1, one character for every byte the master
// sent, zero bytes included, colour codes left in (clean() takes them out);
// `hostnameBytes` and its siblings give the bytes as they came.
class Server {
    constructor(
        ip,
        port,
        hostport,
        numplayers,
        maxplayers,
        spectators,
        password,
        gamename,
        hostname,
        mapname,
        gamemode,
        gamemod,
        gametype,
    ) {
        this.ip = ip;
        this.port = port;
        this.hostport = hostport;
        this.numplayers = numplayers;
        this.maxplayers = maxplayers;
        this.spectators = spectators;
        this.password = password;
        this.gamename = gamename;
        this.hostname = hostname;
        this.mapname = mapname;
        this.gamemode = gamemode;
        this.gamemod = gamemod;
        this.gametype = gametype;
    }

    // Latin-1 maps characters to bytes one to one: these are the record's
    // bytes exactly.
    get gamenameBytes() {
        return Buffer.from(this.gamename, 'latin1');
    }
    get hostnameBytes() {
        return Buffer.from(this.hostname, 'latin1');
    }
    get mapnameBytes() {
        return Buffer.from(this.mapname, 'latin1');
    }
    get gamemodeBytes() {
        return Buffer.from(this.gamemode, 'latin1');
    }
    get gamemodBytes() {
        return Buffer.from(this.gamemod, 'latin1');
    }
    get gametypeBytes() {
        return Buffer.from(this.gametype, 'latin1');
    }

    get hasPassword() {
        return this.password !== 0;
    }

    // The fields in the order and with the names of tarnpoll-json's objects.
    toJSON() {
        return {
            ip: this.ip,
            port: this.port,
            hostport: this.hostport,
            gamename: this.gamename,
            hostname: this.hostname,
            numplayers: this.numplayers,
            maxplayers: this.maxplayers,
            spectators: this.spectators,
            password: this.password,
            mapname: this.mapname,
            gamemode: this.gamemode,
            gamemod: this.gamemod,
            gametype: this.gametype,
        };
    }
}

const making = Symbol('making');

// The servers of one reply, in the order the master sent them: an Array of
// Server (map, filter and the like give plain arrays), with what the library
// knows of the reply.
class ServerList extends Array {
    #handle;
    #end;
    #announced;
    #compressed;
    #forms = new Map();

    static get [Symbol.species]() {
        return Array;
    }

    constructor(token, result) {
        if (token !== making) throw new TypeError('ServerList objects come from queries');
        super();
        this.#handle = result.handle;
        this.#end = endNames[result.end] ?? result.end;
        this.#announced = result.announced;
        this.#compressed = result.compressed;
    }

    // Why the list ended: 'complete' (every announced server is there),
    // 'truncated' (the data ended after a whole record, before the announced
    // count) or 'malformed' (a record did not fit whole in what was left).
    get end() {
        return this.#end;
    }
    get complete() {
        return this.#end === 'complete';
    }
    // The server count the master announced: it differs from length when
    // the list did not end complete.
    get announced() {
        return this.#announced;
    }
    get compressed() {
        return this.#compressed;
    }

    #form(format) {
        let bytes = this.#forms.get(format);
        if (bytes === undefined) {
            bytes = native.listForm(this.#handle, format);
            this.#forms.set(format, bytes);
        }
        return bytes;
    }

    // "a.b.c.d:port\n" for every server, as tarnpoll -o 1 writes.
    get lines() {
        return this.#form(FORMAT_LINES);
    }
    // Six bytes a server, the four octets and the port high byte first, as
    // tarnpoll -o 3 writes.
    get records() {
        return this.#form(FORMAT_RECORDS);
    }
    // The reply payload as received: unscrambled, not decompressed.
    get payload() {
        return this.#form(FORMAT_PAYLOAD);
    }
    // The server list after decompression: the count and the records.
    get listBytes() {
        return this.#form(FORMAT_LIST);
    }
}

function nextTurn() {
    return new Promise((resolve) => setImmediate(resolve));
}

// Texts that most servers of a list share (the game, map, mode, mod and
// type, not the host name) are kept once: a million servers take a third
// less memory, and the collector has that much less to mark. At most this
// many different ones; the rest are kept as they come.
const SHARED_TEXTS = 65536;

// The ServerList of the addon's result. Yields to the loop between batches;
// stopped() says that the query ended meanwhile (null is then returned).
async function makeList(result, stopped) {
    const list = new ServerList(making, result);
    const { texts, counts, ends, numbers } = result;
    const seen = new Map();
    const shared = (text) => {
        const kept = seen.get(text);
        if (kept !== undefined) return kept;
        if (seen.size < SHARED_TEXTS) seen.set(text, text);
        return text;
    };
    let i = 0;
    for (let chunk = 0; chunk < texts.length; chunk++) {
        const text = texts[chunk].toString('latin1');
        const last = i + counts[chunk];
        let at = 0;
        while (i < last) {
            const batch = Math.min(last, i + BATCH);
            for (; i < batch; i++) {
                const t = i * TEXTS;
                const n = i * NUMBERS;
                const e0 = ends[t];
                const e1 = ends[t + 1];
                const e2 = ends[t + 2];
                const e3 = ends[t + 3];
                const e4 = ends[t + 4];
                const e5 = ends[t + 5];
                const e6 = ends[t + 6];
                list.push(
                    new Server(
                        text.slice(at, e0),
                        numbers[n + 1],
                        numbers[n],
                        numbers[n + 2],
                        numbers[n + 3],
                        numbers[n + 4],
                        numbers[n + 5],
                        shared(text.slice(e0, e1)),
                        text.slice(e1, e2),
                        shared(text.slice(e2, e3)),
                        shared(text.slice(e3, e4)),
                        shared(text.slice(e4, e5)),
                        shared(text.slice(e5, e6)),
                    ),
                );
                at = e6;
            }
            if (batch < last || chunk + 1 < texts.length) {
                await nextTurn();
                if (stopped()) return null;
            }
        }
    }
    return list;
}

module.exports = { Server, ServerList, makeList };

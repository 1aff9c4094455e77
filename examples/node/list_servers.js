#!/usr/bin/env node
// list_servers: the servers of one game, asked of a master server through
// the Node.js package tarnpoll.
//
//     list_servers.js [MASTER [GAME [FILTER]]]
//
// MASTER is host[:port] (default localhost:12451), GAME a game name (default
// UT2004), FILTER a filter expression as tarnpoll -f takes it. Parts of the
// filter that the master would not be sent are named on standard error.
// Then one line a server: address:port, players/slots and the host name
// without colour codes; and last the number of servers and how the list
// ended.
'use strict';

const tarnpoll = require('tarnpoll');

async function main([master = 'localhost:12451', game = 'UT2004', filter] = []) {
    // tarnpoll -f drops what it does not understand without a word; a
    // program can tell its user.
    for (const part of tarnpoll.checkFilter(filter).dropped)
        console.error(`list_servers: left out of the filter (${part.reason}): ${part.text}`);
    let servers;
    try {
        servers = await tarnpoll.query(master, game, { filter, timeout: 30000 });
    } catch (error) {
        console.error(`list_servers: ${error.message}`);
        return 1;
    }
    // Texts are Latin-1 strings: written as Latin-1, they are the bytes the
    // master sent.
    const lines = servers.map(
        (s) => `${s.ip}:${s.port}  ${s.numplayers}/${s.maxplayers}  ${tarnpoll.clean(s.hostname)}\n`,
    );
    lines.push(`${servers.length} servers, ${servers.end}\n`);
    process.stdout.write(Buffer.from(lines.join(''), 'latin1'));
    return 0;
}

main(process.argv.slice(2)).then((status) => (process.exitCode = status));

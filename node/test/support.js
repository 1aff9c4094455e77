'use strict';
// What the Node.js package's tests share: tarnpoll-master of the build on a
// free port of 127.0.0.1, stopped with the test; a fake master that answers
// with bytes of the test's choosing; a port nobody listens on; the sample
// list as the master serves it.
//
// CTest names the build's files (TARNPOLL_ADDON, TARNPOLL_MASTER); run by
// hand, the asan build's are used.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.join(ROOT, 'build', 'asan');
process.env.TARNPOLL_ADDON ??= path.join(BUILD, 'node', 'addon', 'build', 'Release', 'tarnpoll.node');
const MASTER = process.env.TARNPOLL_MASTER ?? path.join(BUILD, 'tarnpoll-master', 'tarnpoll-master');
const SAMPLE = path.join(ROOT, 'examples', 'servers.txt');
const START_LIMIT_MS = 90000; // a sanitizer build making a large list takes a while

// Stops a child: SIGTERM, SIGKILL after 10 s.
function stopChild(child) {
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
        const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
        child.once('exit', () => {
            clearTimeout(kill);
            resolve();
        });
        child.kill('SIGTERM');
    });
}

// tarnpoll-master with args, once it has printed its port; stopped when the
// test t ends.
async function startMaster(t, ...args) {
    const child = spawn(MASTER, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    t.after(() => stopChild(child));
    let errors = '';
    child.stderr.setEncoding('latin1').on('data', (text) => (errors += text));
    const port = await new Promise((resolve, reject) => {
        let out = '';
        const limit = setTimeout(() => reject(new Error(`tarnpoll-master printed no port: ${errors}`)), START_LIMIT_MS);
        child.stdout.setEncoding('latin1').on('data', (text) => {
            out += text;
            if (out.includes('\n')) {
                clearTimeout(limit);
                resolve(Number(out.slice(0, out.indexOf('\n'))));
            }
        });
        child.once('exit', (code) => {
            clearTimeout(limit);
            reject(new Error(`tarnpoll-master ended (${code}) before its port: ${errors}`));
        });
        child.once('error', reject);
    });
    return { port, address: `127.0.0.1:${port}`, child, errors: () => errors };
}

// A frame of the master-server protocol around payload.
function frame(payload) {
    const header = Buffer.from([0xce, 0xce, 0, 0, 0, 0, 0, 0]);
    header.writeUInt32LE(payload.length, 4);
    return Buffer.concat([header, payload]);
}

// Accepts connections on host (127.0.0.1, or ::1); each request frame gets
// the next of replies (a Buffer is sent as it is and the connection closed
// after the last; null sends nothing and keeps the connection open).
// requests counts the request frames, connections the connections;
// peerClosed resolves when a client closes a connection first.
async function startFakeMaster(t, replies, host = '127.0.0.1') {
    const sockets = new Set();
    let closedByPeer;
    const fake = {
        requests: 0,
        connections: 0,
        peerClosed: new Promise((resolve) => (closedByPeer = resolve)),
        requested: null,
    };
    let requested;
    fake.requested = new Promise((resolve) => (requested = resolve));
    const server = net.createServer((socket) => {
        fake.connections++;
        sockets.add(socket);
        let data = Buffer.alloc(0);
        let index = 0;
        let mine = false; // the fake master closes first
        socket.on('data', (piece) => {
            data = Buffer.concat([data, piece]);
            while (data.length >= 8 && data.length >= 8 + data.readUInt32LE(4)) {
                data = data.subarray(8 + data.readUInt32LE(4));
                fake.requests++;
                requested();
                const reply = replies[index++];
                if (reply === null || reply === undefined) continue;
                socket.write(reply);
                if (index >= replies.length) {
                    mine = true;
                    socket.end();
                }
            }
        });
        socket.on('close', () => {
            sockets.delete(socket);
            if (!mine) closedByPeer();
        });
        socket.on('error', () => {});
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, host, resolve);
    });
    fake.port = server.address().port;
    fake.address = host.includes(':') ? `[${host}]:${fake.port}` : `${host}:${fake.port}`;
    t.after(() => {
        for (const socket of sockets) socket.destroy();
        return new Promise((resolve) => server.close(resolve));
    });
    return fake;
}

// promise, or a failure naming what did not happen if it has not settled in
// 20 s: a test that would otherwise wait for ever ends by itself.
function within(promise, what) {
    let timer;
    const late = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} did not happen`)), 20000);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A loopback port with nothing listening on it.
async function refusedAddress() {
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return `127.0.0.1:${port}`;
}

// The sample list's servers of game, as Server objects' fields, in the
// order of the file.
function sampleServers(game) {
    const servers = [];
    for (const line of fs.readFileSync(SAMPLE, 'latin1').split('\n')) {
        if (line.startsWith('#') || line.trim() === '') continue;
        const fields = line.split(/\s+/);
        if (fields[3] !== game) continue;
        const text = (value) => (value === '-' ? '' : value);
        // The host name is the rest of the line after 13 fields.
        const hostname = line.replace(/^(\S+\s+){13}/, '');
        servers.push({
            ip: fields[0],
            port: Number(fields[1]),
            hostport: Number(fields[2]),
            numplayers: Number(fields[4]),
            maxplayers: Number(fields[5]),
            spectators: Number(fields[6]),
            password: Number(fields[7]),
            country: fields[8],
            gamename: fields[3],
            hostname: text(hostname),
            mapname: text(fields[9]),
            gamemode: text(fields[10]),
            gamemod: text(fields[11]),
            gametype: text(fields[12]),
        });
    }
    return servers;
}

module.exports = {
    ROOT,
    SAMPLE,
    MASTER,
    startMaster,
    startFakeMaster,
    refusedAddress,
    sampleServers,
    frame,
    stopChild,
    within,
};

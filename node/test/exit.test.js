'use strict';
// Nothing of the package keeps a process alive once its queries have ended,
// however they ended (a list, a failure, an abort, the deadline, a session
// left open, a session closed in the middle of a query): a program that
// does them ends by itself. And a worker thread ended in the middle of a
// query ends cleanly, its handles and its work in the thread pool let go.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { startMaster, startFakeMaster, refusedAddress, SAMPLE, stopChild } = require('./support');

// Runs script in a node of its own: its exit status and output, or a failure
// if it has not ended by itself in 60 s.
function runNode(t, script, args) {
    const child = spawn(process.execPath, ['-e', script, ...args], {
        cwd: path.join(__dirname, '..'),
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    t.after(() => stopChild(child));
    let output = '';
    child.stdout.on('data', (text) => (output += text));
    child.stderr.on('data', (text) => (output += text));
    return new Promise((resolve, reject) => {
        const limit = setTimeout(() => reject(new Error(`the program did not end by itself:\n${output}`)), 60000);
        child.on('exit', (code, signal) => {
            clearTimeout(limit);
            resolve({ code, signal, output });
        });
    });
}

test('a program ends by itself after its queries', async (t) => {
    const master = await startMaster(t, '--generate', '50000', '--compress-above', '0');
    const sample = await startMaster(t, '--servers', SAMPLE);
    const silent = await startFakeMaster(t, [null, null, null]);
    const refused = await refusedAddress();
    const script = `
        const tarnpoll = require('.');
        const [large, sample, silent, refused] = process.argv.slice(1);
        (async () => {
            const note = (p) => p.then((l) => l.length, (e) => e.code);
            const outcomes = await Promise.all([
                note(tarnpoll.query(large, 'UT2004')),
                note(tarnpoll.query(refused, 'UT2004')),
                note(tarnpoll.query(silent, 'UT2004', { timeout: 100 })),
                note(tarnpoll.query(silent, 'UT2004', { signal: AbortSignal.timeout(100) })),
                note(tarnpoll.query(large, 'UT2004', { signal: AbortSignal.timeout(5) })),
            ]);
            const open = new tarnpoll.Session(sample);
            outcomes.push((await open.query('UT2004')).length);
            const closing = new tarnpoll.Session(silent);
            const pending = note(closing.query('UT2004'));
            setTimeout(() => closing.close(), 50);
            outcomes.push(await pending);
            console.log(JSON.stringify(outcomes));
        })();
    `;
    const { code, signal, output } = await runNode(t, script, [master.address, sample.address, silent.address, refused]);
    assert.equal(signal, null, output);
    assert.equal(code, 0, output);
    const outcomes = JSON.parse(output);
    assert.deepEqual(outcomes.slice(0, 4), [50000, 'TARNPOLL_ERR_CONNECT', 'TARNPOLL_ERR_DEADLINE', 'ABORT_ERR']);
    assert.ok([50000, 'ABORT_ERR'].includes(outcomes[4]));
    assert.deepEqual(outcomes.slice(5), [40, 'TARNPOLL_ERR_MISUSE']);
});

test('worker threads: a query in each, and one ended in the middle of its query', async (t) => {
    const master = await startMaster(t, '--generate', '200000', '--compress-above', '0');
    const silent = await startFakeMaster(t, [null]);
    const script = `
        const { Worker } = require('node:worker_threads');
        const [large, silent] = process.argv.slice(1);
        const body = \`
            const { parentPort, workerData } = require('node:worker_threads');
            const tarnpoll = require(workerData.package);
            parentPort.postMessage('started');
            tarnpoll.query(workerData.master, 'UT2004').then(
                (servers) => parentPort.postMessage(servers.length),
                (error) => parentPort.postMessage(error.code));
        \`;
        const run = (master, end) => new Promise((resolve, reject) => {
            const worker = new Worker(body, { eval: true, workerData: { master, package: process.cwd() } });
            worker.on('message', (message) => {
                if (message === 'started') { if (end) setTimeout(() => worker.terminate(), end); }
                else resolve(message);
            });
            worker.on('error', reject);
            worker.on('exit', (code) => resolve('exit ' + code));
        });
        (async () => {
            const outcomes = await Promise.all([
                run(large, 0),
                run(silent, 200),
                // Ended while its list is read, decoded or made into objects.
                run(large, 30),
                run(large, 60),
            ]);
            console.log(JSON.stringify(outcomes));
        })();
    `;
    const { code, signal, output } = await runNode(t, script, [master.address, silent.address]);
    assert.equal(signal, null, output);
    assert.equal(code, 0, output);
    const outcomes = JSON.parse(output);
    assert.equal(outcomes[0], 200000);
    assert.equal(outcomes[1], 'exit 1');
    for (const outcome of outcomes.slice(2)) assert.ok([200000, 'exit 1'].includes(outcome), output);
});

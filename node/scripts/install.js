#!/usr/bin/env node
'use strict';
// `npm install` of the package: builds libtarnpoll.a from the library's
// sources that the package carries (native/: the project's CMake build of
// the library alone), then the addon on it with node-gyp, against this
// Node's own headers when it has them installed (nothing is downloaded
// then). Needs CMake, a C++20 compiler, make or Ninja, Python 3 (for
// node-gyp) and libbz2 with its headers (Debian: cmake g++ make python3
// libbz2-dev).
//
// TARNPOLL_CMAKE names another cmake; TARNPOLL_JOBS the build's jobs.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const sources = path.join(root, 'native');
// Beside the sources: node-gyp's rebuild empties build/ first.
const library = path.join(sources, 'build');

function fail(message) {
    console.error(`tarnpoll: ${message}`);
    process.exit(1);
}

function run(command, args) {
    const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
    if (result.error) fail(`${command}: ${result.error.message}`);
    if (result.status !== 0) fail(`${path.basename(command)} ${args[0]} failed (status ${result.status})`);
}

function found(command) {
    const result = spawnSync(command, ['--version'], { stdio: 'ignore' });
    return !result.error && result.status === 0;
}

function nodeGyp() {
    if (process.env.npm_config_node_gyp) return process.env.npm_config_node_gyp;
    // The node-gyp that comes with npm, beside this node.
    const bundled = path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm',
        'node_modules', 'node-gyp', 'bin', 'node-gyp.js');
    if (fs.existsSync(bundled)) return bundled;
    fail('no node-gyp: run this through npm install');
}

if (!fs.existsSync(path.join(sources, 'CMakeLists.txt')))
    fail('this copy has no library sources (native/): install the package from its tarball');

const cmake = process.env.TARNPOLL_CMAKE || 'cmake';
if (!found(cmake)) fail(`${cmake} was not found: the library is built with CMake (Debian: apt install cmake)`);
const jobs = process.env.TARNPOLL_JOBS || String(Math.min(os.cpus().length || 1, 8));

console.error('tarnpoll: building libtarnpoll.a');
run(cmake, [
    '-S', sources, '-B', library,
    ...(found('ninja') ? ['-G', 'Ninja'] : []),
    '-DCMAKE_BUILD_TYPE=Release',
    '-DTARNPOLL_LIBRARY_ONLY=ON',
    '-DTARNPOLL_BUILD_TESTS=OFF',
]);
run(cmake, ['--build', library, '--target', 'tarnpoll_static', '--parallel', jobs]);

console.error('tarnpoll: building the addon');
const gyp = nodeGyp();
const args = [gyp, 'rebuild'];
// This Node's headers, where its package installed them: node-gyp would
// download them otherwise.
const prefix = path.resolve(path.dirname(process.execPath), '..');
if (!process.env.npm_config_nodedir && fs.existsSync(path.join(prefix, 'include', 'node', 'node_api.h')))
    args.push(`--nodedir=${prefix}`);
args.push(
    '--',
    `-Dtarnpoll_library=${path.join(library, 'src', 'libtarnpoll.a')}`,
    `-Dtarnpoll_include=${path.join(sources, 'include')}`,
    `-Dtarnpoll_version_include=${path.join(library, 'include')}`,
);
run(process.execPath, args);

// The library is in the addon now.
fs.rmSync(library, { recursive: true, force: true });

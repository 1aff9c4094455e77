'use strict';
// The addon: build/Release/tarnpoll.node of this package, or the file that
// TARNPOLL_ADDON names (the build tree's, for the tests).

const path = require('node:path');
const { errorFor } = require('./errors');

const file = process.env.TARNPOLL_ADDON || path.join(__dirname, '..', 'build', 'Release', 'tarnpoll.node');
const addon = require(file);
addon.setup(errorFor);

module.exports = addon;

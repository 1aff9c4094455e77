'use strict';
// tarnpoll: game server lists from a multi-game master server, on
// libtarnpoll. See README.md beside this folder (or index.d.ts) for the
// whole interface.

const { Session, query, DEFAULT_PORT } = require('./session');
const { Server, ServerList } = require('./servers');
const { codes, TarnpollError, AbortError } = require('./errors');
const { games, findGames, countries, checkFilter, FilterCheck, clean, version } = require('./catalogues');

module.exports = {
    query,
    Session,
    Server,
    ServerList,
    TarnpollError,
    AbortError,
    codes,
    games,
    findGames,
    countries,
    checkFilter,
    FilterCheck,
    clean,
    version,
    DEFAULT_PORT,
};

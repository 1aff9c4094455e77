'use strict';
// Texts for the library. A master's texts are bytes; a string stands for
// them as Latin-1, one character a byte, as the servers' texts come back.

const { codes, errorFor } = require('./errors');

const beyondLatin1 = /[^\u0000-\u00ff]/;

// The bytes of a string (as Latin-1) or of a Buffer or Uint8Array (copied).
// A character beyond Latin-1 or a zero byte can't be sent: a TarnpollError
// with TARNPOLL_ERR_ARGUMENT.
function toBytes(value, what) {
    let bytes;
    if (typeof value === 'string') {
        if (beyondLatin1.test(value))
            throw errorFor(
                codes.TARNPOLL_ERR_ARGUMENT,
                `${what}: ${JSON.stringify(value)} has a character beyond Latin-1`,
            );
        bytes = Buffer.from(value, 'latin1');
    } else if (value instanceof Uint8Array) {
        bytes = Buffer.from(value);
    } else {
        throw new TypeError(`${what} must be a string or a Buffer, not ${describe(value)}`);
    }
    if (bytes.includes(0))
        throw errorFor(
            codes.TARNPOLL_ERR_ARGUMENT,
            `${what}: ${JSON.stringify(bytes.toString('latin1'))} holds a zero byte`,
        );
    return bytes;
}

function describe(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'an array';
    return typeof value;
}

module.exports = { toBytes, describe };

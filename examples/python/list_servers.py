#!/usr/bin/env python3
"""list_servers: the servers of one game, asked of a master server through
the Python module tarnpoll.

    list_servers.py [MASTER [GAME [FILTER]]]

MASTER is host[:port] (default localhost:12451), GAME a game name (default
UT2004), FILTER a filter expression as tarnpoll -f takes it. Parts of the
filter that the master would not be sent are named on standard error. Then
one line a server: address:port, players/slots and the host name without
colour codes; and last the number of servers and how the list ended.
"""

import sys

import tarnpoll


def main(argv: list[str]) -> int:
    master = argv[1] if len(argv) > 1 else "localhost:12451"
    game = argv[2] if len(argv) > 2 else "UT2004"
    filter = argv[3] if len(argv) > 3 else None

    # tarnpoll -f drops what it does not understand without a word; a
    # program can tell its user.
    for part in tarnpoll.check_filter(filter).dropped:
        print("list_servers: left out of the filter (%s): %s" % (part.reason, part.text),
              file=sys.stderr)
    try:
        with tarnpoll.Session(master) as session:
            servers = session.query(game, filter)
    except tarnpoll.Error as error:
        print("list_servers: %s" % error, file=sys.stderr)
        return 1

    # Texts are Latin-1 str: written as Latin-1, they are the bytes the
    # master sent.
    sys.stdout.reconfigure(encoding="latin-1")
    for server in servers:
        print("%s:%d  %d/%d  %s" % (server.ip, server.port, server.numplayers,
                                    server.maxplayers, tarnpoll.clean(server.hostname)))
    print("%d servers, %s" % (len(servers), servers.end.name.lower()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

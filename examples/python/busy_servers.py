"""The UT2004 servers in Italy of the master on localhost, as objects with
typed fields: numbers as int, texts as Latin-1 str with their bytes at
hand. Then a failure as its exception, which is also the standard
library's ConnectionError."""

import tarnpoll

# read_timeout: each wait for the next bytes; timeout: the whole query.
with tarnpoll.Session("localhost:12451", read_timeout=5, timeout=30) as session:
    servers = session.query("UT2004", filter="country=IT")
for server in servers:
    print(server.address, server.numplayers, server.hostname_bytes)
print(len(servers), "of", servers.announced, "servers:", servers.end.name)

try:
    tarnpoll.Session("localhost:1").query("UT2004")
except ConnectionError as error:
    print(type(error).__name__, error.code.name, error)

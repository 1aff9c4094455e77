"""Three games asked at once in one asyncio loop, each on a connection of
its own, without a thread per query."""

import asyncio

import tarnpoll.aio


async def main() -> None:
    games = ["UT2004", "CoD4", "Q3"]
    lists = await asyncio.gather(*(tarnpoll.aio.query("localhost:12451", game) for game in games))
    for game, servers in zip(games, lists):
        print(game, len(servers), "servers,", sum(s.numplayers for s in servers), "players")


asyncio.run(main())

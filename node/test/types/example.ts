// A program on the package's declarations, as a TypeScript user writes it:
// `tsc --noEmit` (the test node.types) checks index.d.ts against it. Lines
// marked @ts-expect-error must stay errors.
import * as tarnpoll from 'tarnpoll';
import { Session, TarnpollError, type ServerList } from 'tarnpoll';

async function main(): Promise<void> {
    const controller = new AbortController();
    const servers: ServerList = await tarnpoll.query('127.0.0.1:12451', 'UT2004', {
        filter: 'players>0,country=IT',
        timeout: 5000,
        signal: controller.signal,
        readTimeout: 2000,
    });
    for (const s of servers) {
        const line: string = `${s.ip}:${s.port} ${s.numplayers}/${s.maxplayers} ${tarnpoll.clean(s.hostname)}`;
        const bytes: Buffer = s.hostnameBytes;
        console.log(line, bytes.length, s.hasPassword, s.toJSON().gamename);
    }
    const end: 'complete' | 'truncated' | 'malformed' = servers.end;
    console.log(end, servers.announced, servers.compressed, servers.lines.length);
    const busiest = servers.filter((s) => s.numplayers > 5).map((s) => s.hostname);
    console.log(busiest.join(', '));

    const session = new Session('localhost', { connectTimeout: 1000, scrambleMode: 2, seed: 5n });
    try {
        const [ut, q3] = await Promise.all([session.query('UT2004'), session.query(Buffer.from('Q3'))]);
        console.log(ut.length + q3.length, (await session.resolve()).address);
        await session.disconnect();
    } catch (error) {
        if (error instanceof TarnpollError && error.code === 'TARNPOLL_ERR_CONNECT')
            console.log(error.errno, error.syserr, error.message, error.detail.length);
        else if (error instanceof tarnpoll.AbortError) console.log(error.code, error.cause);
    } finally {
        session.close();
    }

    const check = tarnpoll.checkFilter('contry=DE players>0');
    for (const part of check.dropped) console.log(part.text, part.reason ?? '');
    const min: number | null = check.playersMin;
    const games: string[] = tarnpoll.findGames('quake').map((g) => g.name);
    const codes: string[] = tarnpoll.countries().map((c) => c.code);
    const cleaned: Buffer = tarnpoll.clean(Buffer.from('^1x'));
    console.log(min, games, codes, cleaned, tarnpoll.version(), tarnpoll.DEFAULT_PORT, tarnpoll.codes.TARNPOLL_ERR_DEADLINE);

    // @ts-expect-error the options are the library's, by name
    await tarnpoll.query('localhost', 'UT2004', { fliter: 'x' });
    // @ts-expect-error a timeout is a number of milliseconds
    await session.query('UT2004', { timeout: '5s' });
    // @ts-expect-error lists come from queries
    new tarnpoll.ServerList();
}

void main();

#!/usr/bin/env python3
"""Starting the programs of this project that listen on a port.

A program of ours started on port 0 (`tarnpoll-master --port 0`) picks a
free port, gets ready to serve, and then prints the port as the first line
of its standard output. This module starts such a program, waits for that
line (at most PORT_WAIT_SECONDS, and no longer than the program lives) and
stops the program by its process id. It is what the tests (Python, and the
C++ tests through the value of PORT_WAIT_SECONDS), the benchmarks and the
scripts use; standard library only.

From Python:

    with tarnpoll_programs.start([master, "--port", "0", "--generate", "10"]) as master:
        query(master.address)

From a shell script (the program keeps running after the call):

    read -r port pid < <(tests/support/tarnpoll_programs.py start --log FILE -- \\
        "$master" --port 0 --servers examples/servers.txt)
    ...
    tests/support/tarnpoll_programs.py stop "$pid"

`start` prints "PORT PID"; on failure it prints why (with the program's
standard error) and exits with status 1, the program stopped.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

# How long a started program may take to print its port: a sanitizer build
# generating and compressing a million servers on a busy machine takes a
# while. tests/CMakeLists.txt reads this line for the C++ tests.
PORT_WAIT_SECONDS = 90

# Between SIGTERM and SIGKILL when a program is stopped.
STOP_GRACE_SECONDS = 10


class ProgramError(RuntimeError):
    """A program that ended, or printed no port, before it was ready."""


def _is_gone(pid):
    """True when process pid has ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return True
    # The state follows the parenthesised command name, which may hold blanks.
    return stat[stat.rindex(b")") + 2:stat.rindex(b")") + 3] == b"Z"


def stop_pid(pid, grace=STOP_GRACE_SECONDS):
    """Stops process pid: SIGTERM, then SIGKILL after grace seconds."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while not _is_gone(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if not _is_gone(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Program:
    """A started program of ours; wait_for_port() once it has printed its port.

    Standard output goes to a file of its own (so that the program never
    writes into a pipe nobody reads), standard error to log (default: a
    file beside it, read by error_output()).
    """

    def __init__(self, argv, log=None, env=None, cwd=None):
        self.argv = [str(a) for a in argv]
        self._directory = tempfile.mkdtemp(prefix="tarnpoll-program.")
        self._stdout_path = os.path.join(self._directory, "stdout")
        self.log = log if log is not None else os.path.join(self._directory, "stderr")
        self.port = None
        environment = None
        if env is not None:
            environment = dict(os.environ)
            environment.update(env)
        with open(self._stdout_path, "wb") as out, open(self.log, "wb") as err:
            self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err, env=environment, cwd=cwd)
        self._started = time.monotonic()

    @property
    def pid(self):
        return self.process.pid

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def error_output(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def wait_for_port(self, timeout=PORT_WAIT_SECONDS, port=None):
        """The port, once printed; ProgramError (the program stopped) when
        the program ends first or timeout seconds from its start pass. A
        program given a port of its own (tarnpoll-watch serve) prints none:
        with port, it is ready once that port takes a connection."""
        if self.port is not None:
            return self.port
        deadline = self._started + timeout
        while port is not None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                self.port = port
                return port
            except OSError:
                pass
            if self.process.poll() is not None:
                raise ProgramError("%s ended with status %s before it took port %d:\n%s" %
                                   (self.argv[0], self.process.returncode, port,
                                    self.error_output()))
            if time.monotonic() >= deadline:
                self.stop()
                raise ProgramError("%s took no connection on port %d in %g s:\n%s" %
                                   (self.argv[0], port, timeout, self.error_output()))
            time.sleep(0.02)
        while True:
            with open(self._stdout_path, "rb") as f:
                first = f.readline()
            if first.endswith(b"\n"):
                text = first.strip()
                if not text.isdigit() or not 0 < int(text) < 65536:
                    self.stop()
                    raise ProgramError("%s printed %r, not a port" % (self.argv[0], first))
                self.port = int(text)
                return self.port
            if self.process.poll() is not None:
                raise ProgramError("%s ended with status %s before it printed its port:\n%s" %
                                   (self.argv[0], self.process.returncode, self.error_output()))
            if time.monotonic() >= deadline:
                self.stop()
                raise ProgramError("%s printed no port in %g s:\n%s" %
                                   (self.argv[0], timeout, self.error_output()))
            time.sleep(0.02)

    def stop(self, grace=STOP_GRACE_SECONDS):
        """Stops the program (SIGTERM, SIGKILL after grace seconds); its
        exit status, negative for a signal."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._remove_files()
        return self.process.returncode

    def _remove_files(self):
        for path in (self._stdout_path, os.path.join(self._directory, "stderr")):
            try:
                os.unlink(path)
            except OSError:
                pass
        try:
            os.rmdir(self._directory)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


def start(argv, log=None, env=None, cwd=None, port=None):
    """Starts argv and waits for its port (printed, or port taking
    connections): a Program with .port set."""
    program = Program(argv, log=log, env=env, cwd=cwd)
    program.wait_for_port(port=port)
    return program


def _main():
    parser = argparse.ArgumentParser(
        description="Start a program of ours that prints its port, or stop one by its id.")
    commands = parser.add_subparsers(dest="command", required=True)
    start_command = commands.add_parser(
        "start", help='start PROGRAM ARGS..., wait for its port, print "PORT PID"; '
                      "the program goes on running")
    start_command.add_argument("--log", help="its standard error (default: shown only when "
                                             "it fails to start)")
    start_command.add_argument("program", nargs=argparse.REMAINDER,
                               help="-- PROGRAM ARGS...")
    stop_command = commands.add_parser("stop", help="stop the programs with these ids")
    stop_command.add_argument("pids", nargs="*", type=int)
    options = parser.parse_args()

    if options.command == "stop":
        for pid in options.pids:
            stop_pid(pid)
        return 0
    argv = options.program[1:] if options.program[:1] == ["--"] else options.program
    if not argv:
        parser.error("start: no program given")
    try:
        program = start(argv, log=options.log)
    except (OSError, ProgramError) as error:
        print("tarnpoll_programs: %s" % error, file=sys.stderr)
        return 1
    # Its own files are not needed any more: it goes on writing into them
    # unseen, as into /dev/null.
    program._remove_files()
    print(program.port, program.pid, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(_main())

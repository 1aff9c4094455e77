// The child processes of the programs: a command line run by the system's
// command interpreter (/bin/sh -c on POSIX; on Windows COMSPEC /c, as the C
// runtime's system() runs it), with extra environment, a standard input
// that the program feeds without waiting, a time limit and an end by force.
// The client's -r runs its commands here; a service's hook can too. One
// file per operating system behind this header (process_posix.cpp,
// process_win32.cpp); the library never starts a process.
//
// Every text of a master that reaches a command is the caller's business:
// the command line is run as it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnpoll {

struct environment_entry {
    std::string_view name;
    std::string_view value;
};

struct process_options {
    std::string_view command;
    // Set in the child's environment, over inherited ones of the same name;
    // without any, the child inherits the program's environment as it is.
    std::span<const environment_entry> environment;
    // Standard input: the program's own, or a pipe that is fed input (kept
    // by the child record until taken) and then closed.
    bool feed_input = false;
    std::string_view input;
    // Standard output: the program's own, or its standard error (a hook's
    // output belongs in the log of the service that runs it).
    bool output_to_error = false;
    // POSIX: SIGINT, SIGTERM and SIGHUP at their defaults in the child even
    // when the program was started with them ignored, as well as SIGPIPE
    // (always: the command's own pipelines behave as in any shell).
    bool stop_signals_default = false;
    // POSIX: the child leads a process group of its own, so that stopping
    // it (stop_process, terminate_process) reaches what it started too (a
    // shell's commands), and the terminal's Ctrl-C does not (its program
    // ends it). Windows has no such group here: only the child is ended.
    bool own_group = false;
};

// A started child: wait for it until it ends, or terminate it.
struct child_process {
    std::intptr_t id = -1;     // the pid, or the process HANDLE
    std::intptr_t input = -1;  // the write end of the input pipe while open
    std::string pending;       // input the pipe has not taken yet
    std::size_t fed = 0;       // of pending
    bool group = false;        // leads a process group of its own
};

// How a child ended.
struct process_end {
    int exit_code = -1;  // -1 when it did not exit (a signal ended it)
    int signal = 0;      // the signal that ended it, or 0
};

// Starts the command. False with the errno value when it could not be
// started (the child record then holds nothing to wait for).
bool start_process(const process_options& options, child_process& child, int& error);

// Feeds what the input pipe takes now, without waiting. Once everything
// is in, or the child no longer reads, the pipe is closed. True while
// input is still pending.
bool feed_process_input(child_process& child);

// Waits up to timeout_ms (negative: as long as it takes) for the child to
// end, feeding its input meanwhile. True with how it ended; false when it
// still runs at the limit.
bool wait_process(child_process& child, int timeout_ms, process_end& end);

// Ends a child that still runs, by force (SIGKILL, TerminateProcess), and
// waits for its end.
void terminate_process(child_process& child, process_end& end);

// Asks a child that still runs to end (SIGTERM, to its process group when
// it leads one), waits up to grace_ms for it, then ends it (and what is
// left of its group) by force. True when it ended at the request. Windows
// has no request a console child must heed: it is ended by force at once.
bool stop_process(child_process& child, int grace_ms, process_end& end);

// The whole run of a command: started, waited for up to timeout_ms
// (negative: without limit), terminated at the limit.
enum class process_outcome { ended, not_started, timed_out };
process_outcome run_process(const process_options& options, int timeout_ms, process_end& end,
                            int& error);

}  // namespace tarnpoll

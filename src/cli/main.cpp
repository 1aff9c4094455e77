// The program's entry: process start-up, then the whole run.
#include "cli/program.h"
#include "cli/run_context.h"
#include "platform/socket.h"
#include "tool_platform/files.h"
#include "tool_platform/system.h"

int main(int argc, char** argv) {
    // What the process needs once, before anything is written: the socket
    // library, writes to a closed pipe that fail instead of ending the
    // process, temporaries that an interrupt removes, and the buffering of
    // the standard streams.
    tarnpoll::socket_startup();
    tarnpoll::process_startup();
    tarnpoll::remove_temporaries_on_interrupt();
    tarnpoll::setup_standard_streams();
    tarnpoll::run_context context;
    // Returning runs the normal exit path: every stream, output files
    // included, is flushed and closed.
    return tarnpoll::run_program(context, argc, argv);
}

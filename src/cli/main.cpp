#include "cli/program.h"
#include "cli/run_context.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    tarnpoll::process_startup();
    tarnpoll::run_context context;
    // Returning runs the normal exit path: every stream, output files
    // included, is flushed and closed.
    return tarnpoll::run_program(context, argc, argv);
}

#include "cli/program.h"

#include <cerrno>
#include <new>

#include "cli/command_line.h"
#include "cli/run_loop.h"
#include "common/fatal_error.h"
#include "common/output_sink.h"
#include "common/program_exit.h"

namespace tarnpoll {

int run_program(run_context& context, int argc, const char* const* argv) {
    int status;
    try {
        write_banner(context.sink);
        parse_command_line(context, argc, argv);
        status = run_queries(context);
    } catch (const program_exit& end) {
        if (!end.message().empty()) report(context.sink, message_kind::always, end.message());
        status = end.status();
    } catch (const std::bad_alloc&) {
        // Memory the standard library could not get ends the run as a buffer
        // that cannot grow does.
        program_exit end = fatal_socket_exit(socket_error{0, ENOMEM});
        report(context.sink, message_kind::always, end.message());
        status = end.status();
    }
    flush_standard_output(context.sink);
    return status;
}

}  // namespace tarnpoll

#include "cli/program.h"

#include "cli/command_line.h"
#include "cli/run_loop.h"
#include "common/output_sink.h"
#include "common/program_exit.h"

namespace tarnpoll {

int run_program(run_context& context, int argc, char** argv) {
    int status;
    try {
        parse_command_line(context, argc, argv);
        status = run_queries(context);
    } catch (const program_exit& end) {
        if (!end.message().empty()) report(context.sink, message_kind::always, end.message());
        status = end.status();
    }
    flush_standard_output(context.sink);
    return status;
}

}  // namespace tarnpoll

#include "cli/program.h"

#include <cerrno>
#include <new>

#include "cli/command_line.h"
#include "cli/run_loop.h"
#include "output/output.h"
#include "output/output_sink.h"
#include "tool/fatal_error.h"
#include "tool/program_exit.h"

namespace tarnpoll {

namespace {

// The files of -o take what a run that ended well wrote to them; any other
// end leaves every old file as it was. Then standard output is flushed: a
// write that failed there (a full disk, not a closed pipe) is an error too.
int finish_output(run_context& context, int status) {
    output_settings& settings = context.settings.output;
    output_sink& sink = context.sink;
    output_run run{settings, sink, context.detail_line, nullptr};
    // The connection goes with the run, however it ended.
    close_connection(context.master);
    try {
        if (status == 0 && context.keep_output_files) commit_named_files(run, false);
        abandon_output_files(settings);
        flush_standard_output(sink);
        if (status == 0) check_written(run);
    } catch (const program_exit& end) {
        abandon_output_files(settings);
        report(sink, message_kind::always, end.message());
        status = end.status();
    }
    return status;
}

}  // namespace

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
    status = finish_output(context, status);
    return status;
}

}  // namespace tarnpoll

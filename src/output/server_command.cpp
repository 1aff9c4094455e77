#include "output/server_command.h"

#include "protocol/record.h"
#include "tool_platform/process.h"

namespace tarnpoll {

void run_server_command(command_template& prepared, const server_entry& entry, output_sink& sink) {
    std::string_view command = expand_command(prepared, entry.ip, entry.port);
    reportf(sink, message_kind::always, "   Execute: \"%.*s\"\n", static_cast<int>(command.size()),
            command.data());
    flush_standard_output(sink);
    process_options options;
    options.command = command;
    process_end end;
    int error = 0;
    run_process(options, -1, end, error);
}

}  // namespace tarnpoll

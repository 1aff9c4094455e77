// The whole run of a command, the same on every system: built on the
// steps that each system's file gives.
#include "tool_platform/process.h"

namespace tarnpoll {

process_outcome run_process(const process_options& options, int timeout_ms, process_end& end,
                            int& error) {
    end = process_end{};
    child_process child;
    if (!start_process(options, child, error)) return process_outcome::not_started;
    if (wait_process(child, timeout_ms, end)) return process_outcome::ended;
    terminate_process(child, end);
    return process_outcome::timed_out;
}

}  // namespace tarnpoll

/*
 * Closes the run's connection before it frees the buffers, in one function shared by the
 * destructor and the normal end of a run.
 */
#include "cli/run_context.h"

namespace tarnpoll {

run_context::~run_context() { release_run_buffers(*this); }

void release_run_buffers(run_context& context) {
    close_connection(context.master);
    release_frame_buffers(context.master.buffers);
    release_buffer(context.request);
    release_buffer(context.server_list);
    release_buffer(context.detail_line);
    if (context.command) release_command_template(*context.command);
}

}  // namespace tarnpoll

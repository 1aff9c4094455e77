#include "cli/command_line.h"
#include "cli/run_loop.h"

int main(int argc, char** argv) {
    tarnpoll::query_settings settings;
    tarnpoll::parse_command_line(settings, argc, argv);
    return tarnpoll::run_queries(settings);
}

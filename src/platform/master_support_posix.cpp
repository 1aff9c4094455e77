#include "platform/master_support_posix.h"

#include <signal.h>

#include <csignal>

namespace tarnpoll {

namespace {

volatile std::sig_atomic_t stop_flag = 0;

void note_stop_signal(int) {
    stop_flag = 1;
}

}  // namespace

void install_stop_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool stop_requested() {
    return stop_flag != 0;
}

}  // namespace tarnpoll

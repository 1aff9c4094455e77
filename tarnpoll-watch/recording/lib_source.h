// The recorder's source of lists on libtarnpoll: one session per master
// and cycle, its queries in the library's step-by-step form so that a
// second stop signal ends a wait at once.
#pragma once

#include <memory>

#include "recording/source.h"

namespace tarnpoll::watch {

struct lib_source_options {
    int connect_timeout_ms = 0;  // 0: the library's default
    int read_timeout_ms = 0;
};

std::unique_ptr<master_source> make_lib_source(const lib_source_options& options);

}  // namespace tarnpoll::watch

/*
 * Runs the client once against a scripted master that lists one server, and checks the exit status
 * and the exact line printed.
 */
#include <gtest/gtest.h>

#include "support/fake_master.h"
#include "support/run_tarnpoll.h"

namespace tarnpoll::testing {
namespace {

TEST(Smoke, QueryPrintsServers) {
    fake_master master({reply_step(plain_reply(server_list({make_server({10, 0, 0, 1}, 1234)})))});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "UT"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "       10.0.0.1   1234\n");
}

}  // namespace
}  // namespace tarnpoll::testing

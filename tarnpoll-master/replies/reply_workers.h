// The threads that build filtered replies for tarnpoll-master, so that
// filtering and compressing a large list never holds up the event loop: the
// loop hands a request over, goes on serving every other connection, and
// picks the reply up when the wake descriptor says one is ready.
//
// Jobs that filter few servers go first, and one thread takes no others, so
// a small filtered query never waits behind large ones, however many of
// them there are. A job whose clients have all gone is cancelled: taken
// out of the queue, or stopped by its thread at the next look at its flag,
// and its reply, if it was finished all the same, is dropped by the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "replies/master_replies.h"
#include "system/master_platform.h"

namespace tarnpoll {

// An unscrambled request payload. Shared by the connection, which logs it
// once the reply is sent, and the job, which outlives a connection that
// goes away meanwhile.
using shared_request = std::shared_ptr<const std::vector<unsigned char>>;
using cancel_flag = std::shared_ptr<std::atomic<bool>>;

struct reply_job {
    std::uint64_t id = 0;  // the loop's number of the build
    shared_request request;
    bool small = false;  // filters at most small_job_servers servers
    cancel_flag cancelled;
};

// Filtering and compressing this many servers takes a few milliseconds.
constexpr std::size_t small_job_servers = 10'000;

struct finished_reply {
    std::uint64_t id = 0;
    shared_reply reply;  // null when it could not be built or was cancelled
    bool cancelled = false;
    std::string error;
};

class reply_workers {
  public:
    // Starts count threads over catalog, which must stay unchanged and alive
    // until the workers are gone. Each finished reply wakes wake_descriptor.
    // REQUIRES: count >= 2.
    reply_workers(const master_catalog& catalog, unsigned count, master_descriptor wake_descriptor);
    // Waits for the job in hand of every thread; jobs not begun are dropped.
    ~reply_workers();
    reply_workers(const reply_workers&) = delete;
    reply_workers& operator=(const reply_workers&) = delete;

    void submit(reply_job job);
    // Takes job id out of the queue; false when a thread has it already (its
    // cancel flag then stops it) or it is finished.
    bool withdraw(std::uint64_t id);
    // Moves the replies finished so far into out (appended).
    void take_finished(std::vector<finished_reply>& out);
    // Drops the jobs not yet begun. True when no thread is in the middle of
    // one, so that the workers can be joined at once.
    bool drop_waiting_jobs();

  private:
    void work(unsigned index);
    // The next job thread index may take, if any. REQUIRES: mutex_ held.
    bool take_job(unsigned index, reply_job& job);

    const master_catalog& catalog_;
    master_descriptor wake_;
    std::mutex mutex_;
    // Thread 0 waits for small jobs, the others for any: a job wakes one
    // thread that can take it (two for a small one), not every thread.
    std::condition_variable small_job_ready_;
    std::condition_variable job_ready_;
    std::deque<reply_job> small_jobs_;
    std::deque<reply_job> large_jobs_;
    std::vector<finished_reply> finished_;
    unsigned working_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The pool size for this machine: a few threads, never more than the cores
// beside the event loop's, and at least two so one small filtered query
// never waits behind one large one.
unsigned default_worker_count();

}  // namespace tarnpoll

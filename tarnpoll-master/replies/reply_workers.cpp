// The reply threads of tarnpoll-master (reply_workers.h).
#include "replies/reply_workers.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <random>

namespace tarnpoll {

reply_workers::reply_workers(const master_catalog& catalog, unsigned count,
                             master_descriptor wake_descriptor)
    : catalog_(catalog), wake_(wake_descriptor) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back(&reply_workers::work, this, i);
}

reply_workers::~reply_workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        small_jobs_.clear();
        large_jobs_.clear();
    }
    small_job_ready_.notify_all();
    job_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void reply_workers::submit(reply_job job) {
    bool small = job.small;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (small ? small_jobs_ : large_jobs_).push_back(std::move(job));
    }
    // A small job goes to thread 0 if it is free, else to any other that is.
    if (small) small_job_ready_.notify_one();
    job_ready_.notify_one();
}

bool reply_workers::withdraw(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::deque<reply_job>* queue : {&small_jobs_, &large_jobs_}) {
        for (auto at = queue->begin(); at != queue->end(); ++at) {
            if (at->id == id) {
                queue->erase(at);
                return true;
            }
        }
    }
    return false;
}

void reply_workers::take_finished(std::vector<finished_reply>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (finished_reply& reply : finished_) out.push_back(std::move(reply));
    finished_.clear();
}

bool reply_workers::drop_waiting_jobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    small_jobs_.clear();
    large_jobs_.clear();
    return working_ == 0;
}

bool reply_workers::take_job(unsigned index, reply_job& job) {
    std::deque<reply_job>* from = nullptr;
    if (!small_jobs_.empty())
        from = &small_jobs_;
    else if (index != 0 && !large_jobs_.empty())
        from = &large_jobs_;
    if (from == nullptr) return false;
    job = std::move(from->front());
    from->pop_front();
    return true;
}

void reply_workers::work(unsigned index) {
    // Each thread draws its own random bytes: the process-wide generator of
    // the client's code is not for several threads.
    auto seed = static_cast<std::uint32_t>(
        std::chrono::system_clock::now().time_since_epoch().count() ^ (index * 0x9E3779B9u));
    std::minstd_rand random(seed);
    list_builder list;
    for (;;) {
        reply_job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            (index == 0 ? small_job_ready_ : job_ready_).wait(lock, [&] {
                return stopping_ || take_job(index, job);
            });
            if (stopping_) return;
            ++working_;
        }
        finished_reply done;
        done.id = job.id;
        decoded_request request;
        // The loop decoded this payload before it handed it over.
        if (!parse_request(job.request->data(), job.request->size(), request)) {
            done.error = "the request no longer decodes";
        } else {
            try {
                done.reply = build_filtered_reply(catalog_, request, list,
                                                  static_cast<std::uint8_t>(random()), done.error,
                                                  job.cancelled.get());
            } catch (const std::bad_alloc&) {
                // One query too large for this machine's memory costs its
                // connection, not the master.
                list = list_builder{};
                done.reply = nullptr;
                done.error = "out of memory while building a filtered list";
            }
        }
        // Nobody waits for it any more: its memory goes here and now, not
        // after a trip through the loop.
        if (job.cancelled != nullptr && job.cancelled->load()) {
            done.reply.reset();
            done.cancelled = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --working_;
            finished_.push_back(std::move(done));
        }
        wake(wake_);
    }
}

unsigned default_worker_count() {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 2;
    return std::clamp(cores - 1, 2u, 4u);
}

}  // namespace tarnpoll

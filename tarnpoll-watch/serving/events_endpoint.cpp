// The live events (see events_endpoint.h).
#include "serving/events_endpoint.h"

#include "platform/watch_platform.h"
#include "serving/json_out.h"

namespace tarnpoll::watch {

namespace {

// One connection's view of the watch. Each call of next compares the snapshot's version with the
// last one sent and returns the text to write, or an empty string when nothing is due.
class cycle_stream final : public http_stream {
  public:
    explicit cycle_stream(const cycle_watch& watch) : watch_(watch) {}

    std::string next(bool&) override {
        const double now = steady_seconds();
        cycle_snapshot s = watch_.snapshot();
        std::string out;
        if (first_) {
            out = "retry: 3000\n\n";
            first_ = false;
        }
        // sent_ starts at 0, so without sent_any_ a first snapshot of version 0 would look already
        // sent and the new connection would get no event.
        if (!sent_any_ || s.version != sent_) {
            out += "event: cycle\ndata: " + cycle_event_data(s) + "\n\n";
            sent_ = s.version;
            sent_any_ = true;
        } else if (now - last_write_ >= events_keep_alive_seconds - 1) {
            // Reached once 14 seconds have passed without a write. A line that starts with a colon
            // is a comment in Server-Sent Events, so it triggers no event in the page.
            out = ": still here\n\n";
        }
        if (!out.empty()) last_write_ = now;
        return out;
    }

  private:
    const cycle_watch& watch_;
    bool first_ = true;
    bool sent_any_ = false;
    std::uint64_t sent_ = 0;
    double last_write_ = 0;
};

}  // namespace

std::string cycle_event_data(const cycle_snapshot& s) {
    json_out j;
    j.open_object();
    j.key("time").number(s.time);
    j.key("result").text_or_null(s.result);
    j.key("interval").number(s.interval);
    j.key("next");
    if (s.time > 0 && s.interval > 0) {
        j.number(s.time + s.interval);
    } else {
        j.null();
    }
    j.key("readable").boolean(s.readable);
    j.close_object();
    std::string text = j.take();
    text.pop_back();  // the writer's line feed
    return text;
}

std::shared_ptr<http_stream> make_cycle_stream(const cycle_watch& watch) {
    return std::make_shared<cycle_stream>(watch);
}

}  // namespace tarnpoll::watch

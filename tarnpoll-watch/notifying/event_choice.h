// Which events a destination takes: their kinds, their games (letter case
// ignored), their servers (IP:PORT; events that are not a server's pass
// this one) and at most one event about the same server, or master, in
// min_interval seconds (of the events' own times), so that a server that
// flaps does not flood a channel. The others are left out, and counted.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "model/events.h"
#include "settings/settings.h"

namespace tarnpoll::watch {

class event_choice {
  public:
    // Everything (the events file, the event command).
    event_choice() = default;
    explicit event_choice(const destination_settings& d);

    // The indexes of the events taken, in their order, as if each taken
    // one before it had been sent.
    std::vector<std::size_t> choose(std::span<const event> events) const;
    // The first count of those chosen were sent: they count for
    // min_interval from now on.
    void sent(std::span<const event> events, const std::vector<std::size_t>& chosen,
              std::size_t count);

  private:
    bool passes(const event& e) const;
    static std::string subject(const event& e);
    std::vector<std::string> kinds_;
    std::vector<std::string> games_;
    std::vector<std::string> servers_;
    int min_interval_ = 0;
    std::map<std::string, std::int64_t> last_sent_;
};

}  // namespace tarnpoll::watch

// The games and the filter of `record`, checked against the library's
// catalogue and filter check before the first cycle.
#pragma once

#include <string>
#include <vector>

namespace tarnpoll::watch {

// The names to ask for: every name of the catalogue for "all", otherwise
// the names given, each as the catalogue spells it. False with a message
// for a name the catalogue lacks.
bool resolve_games(const std::vector<std::string>& given, std::vector<std::string>& out,
                   std::string& error);

// The filter as the master will read it; false with the parts the
// client's parser would drop.
bool check_filter(const std::string& text, std::string& error);

}  // namespace tarnpoll::watch

// The country codes that the country filter takes, listed by -c so that the
// user can look a code up. Nothing compares a filter's country with this
// table: the filter accepts any text, and the master server decides.
#pragma once

#include <span>
#include <string_view>

#include "common/output_sink.h"

namespace tarnpoll {

struct country_entry {
    std::string_view code;
    std::string_view name;
};

// Every row in listing order, a header row ("[Codes]" with an empty name)
// first. The codes follow the master server, not today's ISO 3166-1: the
// United Kingdom is UK, and withdrawn codes such as YU and ZR remain.
std::span<const country_entry> country_catalog();

// Writes every row as "code   name" lines to standard error, whatever the
// output stream and quiet mode.
void list_countries(output_sink& sink);

}  // namespace tarnpoll

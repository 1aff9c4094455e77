// The country codes that the country filter takes, listed by -c so that the
// user can look a code up. Nothing compares a filter's country with this
// table: the filter accepts any text, and the master server decides.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnpoll {

struct country_entry {
    std::string_view code;
    std::string_view name;
};

// Every row in listing order, a header row ("[Codes]" with an empty name)
// first. The codes follow the master server, not today's ISO 3166-1: the
// United Kingdom is UK, and withdrawn codes such as YU and ZR remain.
std::span<const country_entry> country_catalog();

// The listing of -c: every row as a "code   name" line.
std::string country_listing();

// The name of a country code (compared exactly), or an empty view.
std::string_view country_name(std::string_view code);

}  // namespace tarnpoll

// The texts the program must show exactly, as tests/data/documented_texts.txt
// holds them: written down apart from the source's tables, so a test that
// compares the two catches a slip in either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::testing {

// Every line of a section, as it stands (empty lines included), up to the
// next line that begins with '['.
std::vector<std::string> documented_lines(std::string_view section);

// The rows of a table section: its lines split at tabs, empty lines and
// comment lines ('#') left out.
std::vector<std::vector<std::string>> documented_rows(std::string_view section);

}  // namespace tarnpoll::testing

// Writes a shell completion script from its template, with the game names,
// country codes and filter keys taken from the client's own tables, so that
// no list is typed twice. Run by the build:
//   generate_completions TEMPLATE OUTPUT
// Placeholders in the template, each replaced by shell words in single
// quotes, one a line (doubled '@' marks, as a single '@' is shell syntax):
//   @@GAME_NAMES@@            UT2004
//   @@GAMES_DESCRIBED@@       UT2004:Unreal Tournament 2004   (':' in a name as '\:')
//   @@COUNTRY_CODES@@         IT
//   @@COUNTRIES_DESCRIBED@@   IT:Italy
//   @@FILTER_KEYS@@           country
// and @@INCLUDE:FILE@@, replaced by FILE (beside the template, its own
// placeholders filled in): the parts that several scripts share.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/country_catalog.h"
#include "catalog/game_catalog.h"
#include "filter/filter.h"

namespace tarnpoll {

namespace {

// Indent of the words inside an array: the templates put each list on
// lines of its own.
constexpr std::string_view indent = "    ";

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// zsh's _describe splits "name:description" at the first ':' that no
// backslash escapes.
std::string described(std::string_view name, std::string_view description) {
    std::string entry;
    for (char c : name) {
        if (c == ':') entry += '\\';
        entry += c;
    }
    entry += ':';
    entry += description;
    return single_quoted(entry);
}

std::string word_lines(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += '\n';
            out += indent;
        }
        out += words[i];
    }
    return out;
}

// The words of a placeholder, or false when the name is unknown.
bool placeholder_words(std::string_view name, std::string& text) {
    std::vector<std::string> words;
    if (name == "GAME_NAMES" || name == "GAMES_DESCRIBED") {
        for (const game_entry& game : game_catalog()) {
            words.push_back(name == "GAME_NAMES" ? single_quoted(game.gamename)
                                                 : described(game.gamename, game.description));
        }
    } else if (name == "COUNTRY_CODES" || name == "COUNTRIES_DESCRIBED") {
        // The first row is the listing's header, not a code.
        for (const country_entry& country : country_catalog().subspan(1)) {
            words.push_back(name == "COUNTRY_CODES" ? single_quoted(country.code)
                                                    : described(country.code, country.name));
        }
    } else if (name == "FILTER_KEYS") {
        for (const filter_key& key : filter_keys()) words.push_back(single_quoted(key.key));
    } else {
        return false;
    }
    text = word_lines(words);
    return true;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "generate_completions: cannot read %s\n", path.c_str());
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The text of the template at path with its placeholders filled in;
// depth counts the includes on the way there.
bool expand(const std::string& path, int depth, std::string& out) {
    std::string source;
    if (!read_file(path, source)) return false;
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    std::size_t at = 0;
    constexpr std::string_view mark = "@@";
    constexpr std::string_view include = "INCLUDE:";
    while (true) {
        std::size_t open = source.find(mark, at);
        if (open == std::string::npos) break;
        std::size_t close = source.find(mark, open + mark.size());
        if (close == std::string::npos) {
            std::fprintf(stderr, "generate_completions: %s: unpaired @@\n", path.c_str());
            return false;
        }
        std::size_t name_start = open + mark.size();
        std::string_view name(source.data() + name_start, close - name_start);
        std::string words;
        if (name.starts_with(include)) {
            if (depth > 0) {
                std::fprintf(stderr, "generate_completions: %s: an include in an include\n",
                             path.c_str());
                return false;
            }
            if (!expand(folder + std::string(name.substr(include.size())), depth + 1, words))
                return false;
            // The included file ends in a line break, as the placeholder's
            // line does.
            if (!words.empty() && words.back() == '\n') words.pop_back();
        } else if (!placeholder_words(name, words)) {
            std::fprintf(stderr, "generate_completions: %s: unknown placeholder @@%.*s@@\n",
                         path.c_str(), static_cast<int>(name.size()), name.data());
            return false;
        }
        out.append(source, at, open - at);
        out += words;
        at = close + mark.size();
    }
    out.append(source, at, std::string::npos);
    return true;
}

int generate(const char* template_path, const char* output_path) {
    std::string out;
    if (!expand(template_path, 0, out)) return 1;
    std::ofstream file(output_path, std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "generate_completions: cannot write %s\n", output_path);
        return 1;
    }
    return 0;
}

}  // namespace

}  // namespace tarnpoll

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: generate_completions TEMPLATE OUTPUT\n");
        return 2;
    }
    return tarnpoll::generate(argv[1], argv[2]);
}

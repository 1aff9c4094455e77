/*
 * Reads one section of the documented texts file afresh on each call, as plain lines or, built on
 * those, as rows of tab-separated fields.
 */
#include "support/documented_texts.h"

#include <fstream>
#include <sstream>

namespace tarnpoll::testing {

namespace {

std::string data_path() {
    return std::string(TARNPOLL_SOURCE_DIR) + "/tests/data/documented_texts.txt";
}

}  // namespace

std::vector<std::string> documented_lines(std::string_view section) {
    std::ifstream in(data_path(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    const std::string marker = "[" + std::string(section) + "]";
    bool inside = false;
    while (std::getline(in, line)) {
        // getline removes only the '\n', so a file with CRLF endings would otherwise never match a
        // marker.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            if (inside) break;
            inside = line == marker;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

std::vector<std::vector<std::string>> documented_rows(std::string_view section) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : documented_lines(section)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::string field;
        // An empty field between two tabs is kept, but a tab at the end adds none: "a\t\tb" gives
        // three fields, "a\t" one.
        std::istringstream split(line);
        while (std::getline(split, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

}  // namespace tarnpoll::testing

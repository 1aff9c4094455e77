// Synthetic servers for the micro-benchmarks: the servers tarnpoll-master
// generates (tarnpoll-master/servers/server_generator.h), with the kind of
// texts a real list carries (colour-coded host names, map and mod names),
// built into server lists and reply payloads with the protocol's own
// writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/record.h"

namespace tarnpoll::bench {

// Server i of a synthetic list of UT2004 servers. Its host name is kept in
// hostname, which must outlive the entry's view of it.
server_entry synthetic_entry(std::uint32_t i, std::string& hostname);

// A whole server list (count and records) of count synthetic servers.
std::vector<unsigned char> synthetic_list(std::uint32_t count);

// Entries that own their texts, for the benchmarks that format one server at
// a time.
struct entry_set {
    std::vector<std::string> hostnames;
    std::vector<server_entry> entries;
};
entry_set synthetic_entries(std::uint32_t count);

// Texts as game servers report them: colour codes, accented letters, escape
// sequences, backslashes and line breaks mixed into ordinary words.
const std::vector<std::string>& colour_coded_texts();

}  // namespace tarnpoll::bench

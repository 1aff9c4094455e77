// A library record as a listed server (see library_record.h).
#include "recording/library_record.h"

#include <tarnpoll/tarnpoll.hpp>

namespace tarnpoll::watch {

listed_server listed_from(const tarnpoll_server& record) {
    listed_server l;
    l.key.ip = (std::uint32_t{record.ip[0]} << 24) | (std::uint32_t{record.ip[1]} << 16) |
               (std::uint32_t{record.ip[2]} << 8) | record.ip[3];
    l.key.port = record.port;
    l.state.hostport = record.hostport;
    l.state.numplayers = record.numplayers;
    l.state.maxplayers = record.maxplayers;
    l.state.spectators = record.spectators;
    l.state.password = record.password;
    l.state.gamename = tarnpoll::view(record.gamename);
    l.state.hostname = tarnpoll::view(record.hostname);
    l.state.mapname = tarnpoll::view(record.mapname);
    l.state.gamemode = tarnpoll::view(record.gamemode);
    l.state.gamemod = tarnpoll::view(record.gamemod);
    l.state.gametype = tarnpoll::view(record.gametype);
    return l;
}

}  // namespace tarnpoll::watch

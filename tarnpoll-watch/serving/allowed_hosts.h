// The Host names `serve` answers for (--allowed-hosts): a request whose
// Host is not among them is answered 421, so that a web page elsewhere
// cannot read the API through a name of its own that it points at this
// address (DNS rebinding). By default: the listening address and
// localhost, and when listening on every address (0.0.0.0, ::) any
// address written as an address (a rebinding needs a name).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::watch {

class allowed_hosts {
  public:
    // names: as --allowed-hosts gives them (empty: the default for
    // listen_host); "*" allows any Host.
    allowed_hosts(const std::vector<std::string>& names, const std::string& listen_host);

    // True for a Host field's value ("example.net:8080", "[::1]:8080",
    // "192.0.2.7"), or for none (HTTP/1.0 without one).
    bool allows(const std::string* host) const;

    // The names, for the log and the manual's message.
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::vector<std::string> names_;  // lower case, without brackets or a final dot
    bool any_ = false;
    bool any_address_ = false;
};

// "example.net:8080" -> "example.net", "[::1]:80" -> "::1", lower case,
// without a final dot; empty for what is no host.
std::string host_of(std::string_view field);

}  // namespace tarnpoll::watch

#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "server/config.h"

namespace boost::asio::ip {
class address;
}

// The host text of a peer address: dotted decimal for IPv4, also when the peer reached
// a dual-stack listener as ::ffff:a.b.c.d; otherwise RFC 5952 IPv6 text with "%zone"
// when the address has a scope. Starting from the address itself (not from "host:port"
// text) leaves no port or brackets to split off.
std::string peerHostText(const boost::asio::ip::address& peer);

// What a handshake request tells about its sender: the peer host and the first
// occurrence of each forwarding header field, if any.
struct ClientIDInput {
  std::string_view peerHost;
  std::optional<std::string_view> forwardedFor;
  std::optional<std::string_view> realIP;
};

// The client ID a connection is counted under. In session ID mode every call makes a
// fresh "session-<ns since 1970>-<0..999999>". Otherwise the peer host, unless the peer
// is a trusted proxy: then the first X-Forwarded-For hop (trimmed of Unicode white
// space, possibly empty) if that field is non-empty, else a non-empty X-Real-IP as sent.
std::string getClientID(const Config& config, const ClientIDInput& request);

#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The answer the server gives a permessage-deflate offer (RFC 7692). Every message is
// compressed and inflated on its own, so a connection keeps no window between messages.
inline constexpr std::string_view DEFLATE_AGREEMENT =
    "permessage-deflate; server_no_context_takeover; client_no_context_takeover";

// Walks the offers of every "Sec-WebSocket-Extensions" value (in order, as one
// comma-separated list) and takes the first permessage-deflate offer the server can
// honour. Returns the "Sec-WebSocket-Extensions" value to answer with, or nullopt when no
// offer is acceptable and the connection goes on plain.
//
// An offer is refused for a parameter that is unknown, repeated or of a bad value
// (window bits 8 to 15, no leading zero; the takeover flags take no value), and for a
// server_max_window_bits below 15: a broadcast is compressed once for every recipient,
// with one window. An offer of 15 is answered with it, as the RFC wants. Names are
// compared without case; a value may be a quoted string. A value list that breaks the
// header grammar agrees nothing.
std::optional<std::string> negotiateDeflate(const std::vector<std::string_view>& fieldValues);

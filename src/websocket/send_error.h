#pragma once
#include <system_error>

// Why a send failed. Each failure is final for the connection.
enum class SendError {
  LinkClosed = 1,  // the network link is closed
  CloseSent,       // a close frame has gone out; no data message may follow
  QueueFull,       // the peer is not reading: too much is queued already
};

const std::error_category& sendErrorCategory();
std::error_code make_error_code(SendError e);

template <>
struct std::is_error_code_enum<SendError> : std::true_type {};

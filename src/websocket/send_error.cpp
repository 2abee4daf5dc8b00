/*
 * Lets SendError values travel as std::error_code, with a category that supplies their texts.
 */
#include "websocket/send_error.h"

#include <string>

namespace {

class SendErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "send"; }
  std::string message(int e) const override {
    switch (static_cast<SendError>(e)) {
      case SendError::LinkClosed: return "use of closed network connection";
      case SendError::CloseSent: return "websocket: close sent";
      case SendError::QueueFull: return "send queue full: the peer is not reading";
    }
    return "send error";
  }
};

}  // namespace

const std::error_category& sendErrorCategory() {
  // Error categories compare by address, so every code must refer to this one object; a second
  // instance would make equal errors unequal.
  static const SendErrorCategory category;
  return category;
}

std::error_code make_error_code(SendError e) { return {static_cast<int>(e), sendErrorCategory()}; }

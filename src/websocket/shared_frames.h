#pragma once
#include <memory>
#include <string>

// Bytes of one or more complete frames, shared by every queue they are put on: a
// broadcast is encoded once and the same buffer goes to every connection.
using SharedFrames = std::shared_ptr<const std::string>;

inline SharedFrames makeSharedFrames(std::string frames) {
  return std::make_shared<const std::string>(std::move(frames));
}

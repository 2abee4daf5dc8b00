#pragma once
#include <optional>
#include <string_view>

// Walks the items of a comma-separated list, each without the blanks around it.
// Empty items come out too ("a,,b" has three, "" has one): HTTP lists allow them
// and skip them, other lists refuse them.
class CommaList {
 public:
  explicit CommaList(std::string_view list) : rest_(list) {}

  // The next item; nullopt once the last has been given.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

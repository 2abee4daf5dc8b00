/*
 * Each call cuts one item off the front of rest_.
 */
#include "text/comma_list.h"

#include "text/ascii.h"

std::optional<std::string_view> CommaList::next() {
  if (done_) return std::nullopt;
  const std::size_t comma = rest_.find(',');
  const std::string_view item = trimBlanks(rest_.substr(0, comma));
  // done_ marks the end, not an empty rest_: "a," still yields a last empty item.
  if (comma == std::string_view::npos) {
    done_ = true;
  } else {
    rest_.remove_prefix(comma + 1);
  }
  return item;
}

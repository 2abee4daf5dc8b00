#include "http/conditional.h"

#include "http/date.h"

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Precondition evaluatePreconditions(const ConditionalHeaders& h, bool getOrHead,
                                   std::int64_t lastModified) {
  if (h.ifMatch) {
    if (trim(*h.ifMatch) != "*") return Precondition::Failed;
  } else if (h.ifUnmodifiedSince) {
    auto date = parseHttpDate(trim(*h.ifUnmodifiedSince));
    if (date && lastModified > *date) return Precondition::Failed;
  }
  if (h.ifNoneMatch) {
    // A list of tags never matches; then If-Modified-Since no longer counts.
    if (trim(*h.ifNoneMatch) == "*") {
      return getOrHead ? Precondition::NotModified : Precondition::Failed;
    }
  } else if (h.ifModifiedSince && getOrHead) {
    auto date = parseHttpDate(trim(*h.ifModifiedSince));
    if (date && lastModified <= *date) return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

bool ifRangeAllows(std::optional<std::string_view> ifRange, std::int64_t lastModified) {
  if (!ifRange) return true;
  auto date = parseHttpDate(trim(*ifRange));
  return date && *date == lastModified;
}

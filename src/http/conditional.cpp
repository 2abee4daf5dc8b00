/*
 * Weighs a request's validator fields against a file's modification time, giving a verdict for the
 * whole request and, separately, whether its Range may stand.
 */
#include "http/conditional.h"

#include "http/date.h"
#include "text/ascii.h"

Precondition evaluatePreconditions(const ConditionalHeaders& h, bool getOrHead,
                                   std::int64_t lastModified) {
  // A present If-Match, even one that passes with "*", keeps If-Unmodified-Since from being looked
  // at.
  if (h.ifMatch) {
    if (trimBlanks(*h.ifMatch) != "*") return Precondition::Failed;
  } else if (h.ifUnmodifiedSince) {
    auto date = parseHttpDate(trimBlanks(*h.ifUnmodifiedSince));
    if (date && lastModified > *date) return Precondition::Failed;
  }
  if (h.ifNoneMatch) {
    // A list of tags never matches; then If-Modified-Since no longer counts.
    if (trimBlanks(*h.ifNoneMatch) == "*") {
      return getOrHead ? Precondition::NotModified : Precondition::Failed;
    }
  } else if (h.ifModifiedSince && getOrHead) {
    auto date = parseHttpDate(trimBlanks(*h.ifModifiedSince));
    // An equal time counts as not modified here, while the If-Unmodified-Since check lets it pass.
    if (date && lastModified <= *date) return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

bool ifRangeAllows(std::optional<std::string_view> ifRange, std::int64_t lastModified) {
  if (!ifRange) return true;
  auto date = parseHttpDate(trimBlanks(*ifRange));
  return date && *date == lastModified;
}

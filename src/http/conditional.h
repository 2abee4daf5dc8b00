#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// The validator fields of a request; absent fields are nullopt.
struct ConditionalHeaders {
  std::optional<std::string_view> ifMatch;
  std::optional<std::string_view> ifNoneMatch;
  std::optional<std::string_view> ifModifiedSince;
  std::optional<std::string_view> ifUnmodifiedSince;
};

enum class Precondition { Proceed, NotModified, Failed };

// Evaluates the preconditions in the standard order against a representation
// that exists and was last modified at `lastModified` (whole seconds). Files
// carry no entity tags here, so only "*" can match an If-Match or If-None-Match;
// a date that does not parse is ignored.
Precondition evaluatePreconditions(const ConditionalHeaders& h, bool getOrHead,
                                   std::int64_t lastModified);

// Whether a Range request may be honoured under its If-Range field: only a date
// equal to the modification time validates it (there are no entity tags to match).
bool ifRangeAllows(std::optional<std::string_view> ifRange, std::int64_t lastModified);

#include "http/reason_phrase.h"

// Beast's status header uses std::ostream without including it.
#include <ostream>
#include <boost/beast/http/status.hpp>

std::string_view reasonPhrase(unsigned status) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  return {reason.data(), reason.size()};
}

#include "http/accept_backoff.h"

#include <algorithm>
#include <cerrno>

bool isTemporaryAcceptError(std::error_code ec) {
  // Compared as portable conditions, so errno values match from any category.
  const std::error_condition cond = ec.default_error_condition();
  if (cond.category() != std::generic_category()) return false;
  switch (cond.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case ECONNABORTED:
    case EPERM:  // a firewall rule refused this connection
    // Errors of the pending connection that Linux reports through accept().
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds nextAcceptPause(std::chrono::milliseconds previous) {
  using std::chrono::milliseconds;
  if (previous < milliseconds(5)) return milliseconds(5);
  return std::min(previous * 2, milliseconds(1000));
}

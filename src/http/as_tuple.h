#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

// The completion token of the coroutines that do I/O: errors, EOF and cancellation arrive
// as values in a tuple, not as exceptions.
inline constexpr auto AS_TUPLE = boost::asio::as_tuple(boost::asio::use_awaitable);

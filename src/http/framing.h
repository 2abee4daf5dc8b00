#pragma once
#include <boost/beast/http/message.hpp>

// The status that refuses a request whose body length we cannot be sure of, or 0 when
// its framing is one the parser reads exactly as any proxy in front would.
// Transfer-Encoding is taken only as the single coding "chunked" in HTTP/1.1. A list
// whose last coding is not "chunked" (or that repeats it) is 400: the body's end cannot
// be found. A list with another coding before "chunked" is 501: we decode none. Either
// beside Content-Length, or in HTTP/1.0, is 400. Every refusal must close the
// connection, since the bytes that follow cannot be told apart from a next request.
unsigned framingRefusal(const boost::beast::http::request_header<>& req);

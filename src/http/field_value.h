#pragma once
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string_view>

// The value of the first field called `name` (case ignored), "" for one sent empty;
// nullopt when the request has no such field.
std::optional<std::string_view> firstFieldValue(const boost::beast::http::fields& fields,
                                                boost::beast::http::field name);
std::optional<std::string_view> firstFieldValue(const boost::beast::http::fields& fields, std::string_view name);

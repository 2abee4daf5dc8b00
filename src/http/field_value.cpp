/*
 * Looks up a request field by Beast's enum or by text, through one template that serves both key
 * types. The view returned points into `fields`, so it lasts no longer than the field itself.
 */
#include "http/field_value.h"

namespace {

template <class Name>
std::optional<std::string_view> firstOf(const boost::beast::http::fields& fields, Name name) {
  const auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->value();
}

}  // namespace

std::optional<std::string_view> firstFieldValue(const boost::beast::http::fields& fields,
                                                boost::beast::http::field name) {
  return firstOf(fields, name);
}

std::optional<std::string_view> firstFieldValue(const boost::beast::http::fields& fields, std::string_view name) {
  return firstOf(fields, name);
}

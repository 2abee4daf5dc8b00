#pragma once
#include <string_view>

// The standard reason phrase ("Not Found"), as Beast knows it; "<unknown-status>" for a
// code it does not know, which this server never sends.
std::string_view reasonPhrase(unsigned status);

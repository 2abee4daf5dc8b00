/*
 * Checks how CommaList splits a text at its commas, by walking each list to the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/comma_list.h"

namespace {

std::vector<std::string> itemsOf(std::string_view list) {
  std::vector<std::string> items;
  // An empty item does not end the walk: "a,,b" gives three items, and an empty list gives one.
  CommaList walk(list);
  while (const auto item = walk.next()) items.emplace_back(*item);
  return items;
}

TEST(CommaList, ItemsTrimmedOfBlanksEmptyOnesIncluded) {
  using V = std::vector<std::string>;
  struct Case {
    const char* list;
    V items;
  } cases[] = {
      {"a", {"a"}},
      {"", {""}},
      {"a,b", {"a", "b"}},
      {" a ,\tb\t, c d ", {"a", "b", "c d"}},
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
      {"a, ", {"a", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(itemsOf(c.list), c.items) << '"' << c.list << '"';
}

}  // namespace

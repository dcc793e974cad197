/*
 * Checks that a tag is positive, reaches its own object until removed, and is not handed out again
 * afterwards.
 */
#include <gtest/gtest.h>

#include "engine/UserTagTable.h"

namespace engine {
namespace {

TEST(UserTagTable, TagsResolveUntilRemovedAndAreNotReused) {
  UserTagTable<int> table;
  int first = 1, second = 2;
  int32_t a = table.add(&first);
  int32_t b = table.add(&second);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);

  int seen = 0;
  EXPECT_TRUE(table.visit(b, [&](int& value) { seen = value; }));
  EXPECT_EQ(seen, 2);

  EXPECT_TRUE(table.remove(a));
  EXPECT_FALSE(table.remove(a));
  EXPECT_FALSE(table.visit(a, [&](int&) { ADD_FAILURE() << "removed tag resolved"; }));
  EXPECT_FALSE(table.visit(0, [&](int&) { ADD_FAILURE() << "tag 0 resolved"; }));

  // The same object goes in again, so a fresh number cannot be due to a different pointer.
  int32_t c = table.add(&first);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
}

}  // namespace
}  // namespace engine

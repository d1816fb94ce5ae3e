/*
 * Checks the fixed message texts, the two kinds of JoinError and the ids that next_task_id hands
 * out.
 */
#include "runtime/join_error.h"

#include <gtest/gtest.h>

namespace ovist_runtime {
namespace {

TEST(JoinError, FixedTexts) {
  struct Case {
    JoinError error;
    std::string text;
  };
  // The panic text goes in as it is: quotes inside it are not escaped, and an empty one still
  // leaves its pair of quotes.
  const Case cases[] = {
      {JoinError::cancelled(7), "task 7 was cancelled"},
      {JoinError::panic(12, "boom"), "task 12 panicked with message \"boom\""},
      {JoinError::panic(3, ""), "task 3 panicked with message \"\""},
      {JoinError::panic(4, "a \"quoted\" text"), "task 4 panicked with message \"a \"quoted\" text\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(JoinError, Kinds) {
  auto c = JoinError::cancelled(1);
  EXPECT_TRUE(c.is_cancelled());
  EXPECT_FALSE(c.is_panic());
  auto p = JoinError::panic(2, "x");
  EXPECT_TRUE(p.is_panic());
  EXPECT_FALSE(p.is_cancelled());
  EXPECT_EQ(p.panic_message(), "x");
  EXPECT_EQ(p.id(), 2u);
}

TEST(JoinError, IdsAreDistinct) {
  // No fixed values are expected, since earlier calls in the process may have drawn ids.
  auto a = next_task_id();
  auto b = next_task_id();
  EXPECT_NE(a, b);
  EXPECT_GT(a, 0u);
}

}  // namespace
}  // namespace ovist_runtime

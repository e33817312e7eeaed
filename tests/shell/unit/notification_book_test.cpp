#include "notification_book.hpp"

#include <gtest/gtest.h>

namespace quillmere::shell {
namespace {

TEST(NotificationBook, ATagReplacesItsPredecessorAndClicksFindThePage) {
  NotificationBook book;
  EXPECT_EQ(book.replaces("mcp-session"), 0u);
  EXPECT_TRUE(book.add(1, "mcp-session").empty());
  EXPECT_EQ(book.replaces("mcp-session"), 0u) << "no desktop id yet";
  ASSERT_TRUE(book.assign(1, 41));
  EXPECT_EQ(book.replaces("mcp-session"), 41u);
  EXPECT_EQ(book.page_for(41), 1u);
  EXPECT_EQ(book.service_for(1), 41u);

  EXPECT_TRUE(book.add(2, "mcp-test").empty()) << "another tag replaces nothing";
  EXPECT_EQ(book.add(3, "mcp-session"), std::vector<std::uint64_t>{1});
  EXPECT_FALSE(book.page_for(41)) << "the replaced one is forgotten";
  EXPECT_FALSE(book.assign(1, 42)) << "a late answer for a replaced notification is refused";
  EXPECT_TRUE(book.add(4, "").empty());
  EXPECT_TRUE(book.add(5, "").empty()) << "untagged notifications never replace";
  EXPECT_EQ(book.size(), 4u);
}

TEST(NotificationBook, RemovalAndTheLimit) {
  NotificationBook book;
  book.add(7, "a");
  book.assign(7, 70);
  EXPECT_TRUE(book.remove_page(7));
  EXPECT_FALSE(book.remove_page(7));
  EXPECT_FALSE(book.page_for(70));
  EXPECT_FALSE(book.page_for(0)) << "0 is no desktop id";

  for (std::uint64_t id = 100; id < 100 + NotificationBook::kMaxTracked; ++id) EXPECT_TRUE(book.add(id, "").empty());
  EXPECT_EQ(book.add(999, ""), std::vector<std::uint64_t>{100}) << "the oldest goes past the limit";
  EXPECT_EQ(book.size(), NotificationBook::kMaxTracked);
}

}  // namespace
}  // namespace quillmere::shell

#include "server_line.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quillmere::shell;

TEST(ServerLineReader, TakesWholeLinesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // fed one after the other
    std::size_t shows;
    std::vector<std::string> refused_parts;
  };
  const std::string overlong(kMaxServerLine + 10, 'x');
  const std::vector<Case> cases = {
      {"one line", {"show\n"}, 1, {}},
      {"two lines in one read", {"show\nshow\n"}, 2, {}},
      {"a line in pieces", {"sh", "o", "w\n"}, 1, {}},
      {"no line end yet", {"show"}, 0, {}},
      {"an unknown word", {"hide\nshow\n"}, 1, {"unknown line from the server: \"hide\""}},
      {"an empty line", {"\n"}, 0, {"unknown line from the server: \"\""}},
      {"trailing space is not the word", {"show \n"}, 0, {"\"show \""}},
      {"an overlong line is dropped up to its end", {overlong, "\nshow\n"}, 1, {"longer than 64 bytes"}},
  };
  for (const auto& c : cases) {
    ServerLineReader reader;
    std::size_t shows = 0;
    std::vector<std::string> refused;
    for (const auto& piece : c.pieces) {
      auto read = reader.feed(piece);
      shows += read.words.size();
      refused.insert(refused.end(), read.refused.begin(), read.refused.end());
    }
    EXPECT_EQ(shows, c.shows) << c.name;
    ASSERT_EQ(refused.size(), c.refused_parts.size()) << c.name;
    for (std::size_t i = 0; i < refused.size(); ++i)
      EXPECT_NE(refused[i].find(c.refused_parts[i]), std::string::npos) << c.name << ": " << refused[i];
  }
}

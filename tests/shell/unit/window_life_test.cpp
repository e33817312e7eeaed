#include "window_life.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quillmere::shell;
using namespace std::chrono_literals;

namespace {

enum class Event { close, show, server_gone, web_process_gone, idle };

LifeStep apply(WindowLife& life, Event event) {
  switch (event) {
    case Event::close:
      return life.close_requested();
    case Event::show:
      return life.show_requested();
    case Event::server_gone:
      return life.server_gone();
    case Event::web_process_gone:
      return life.web_process_gone();
    case Event::idle:
      return life.idle_elapsed();
  }
  return LifeStep::stay;
}

struct Step {
  Event event;
  LifeStep expected;
  bool shown_after;
};

struct Story {
  const char* name;
  LifeOptions options;
  std::vector<Step> steps;
};

}  // namespace

TEST(WindowLife, StoriesOfAWindow) {
  const LifeOptions by_hand{};
  const LifeOptions served{.served = true, .start_hidden = false, .idle = 90s};
  const LifeOptions prewarmed{.served = true, .start_hidden = true, .idle = 90s};
  const LifeOptions served_without_idle{.served = true, .start_hidden = false, .idle = 0ms};
  const std::vector<Story> stories = {
      {"a shell started by hand ends when its window closes", by_hand, {{Event::close, LifeStep::quit, true}}},
      {"with no idle time the served window ends when closed",
       served_without_idle,
       {{Event::close, LifeStep::quit, true}}},
      {"closed, asked again, closed again",
       served,
       {{Event::close, LifeStep::hide, false},
        {Event::close, LifeStep::stay, false},
        {Event::show, LifeStep::show, true},
        {Event::show, LifeStep::show, true},
        {Event::close, LifeStep::hide, false}}},
      {"a hidden window ends when the idle clock runs out",
       served,
       {{Event::close, LifeStep::hide, false}, {Event::idle, LifeStep::quit, false}}},
      {"a shown window outlives a late idle clock",
       served,
       {{Event::close, LifeStep::hide, false},
        {Event::show, LifeStep::show, true},
        {Event::idle, LifeStep::stay, true}}},
      {"the server ending ends a hidden window",
       served,
       {{Event::close, LifeStep::hide, false}, {Event::server_gone, LifeStep::quit, false}}},
      {"the server ending ends a shown window", served, {{Event::server_gone, LifeStep::quit, true}}},
      {"a hidden window whose page died ends, for a fresh one to replace it",
       served,
       {{Event::close, LifeStep::hide, false}, {Event::web_process_gone, LifeStep::quit, false}}},
      {"a shown window whose page died stays in view", served, {{Event::web_process_gone, LifeStep::stay, true}}},
      {"a prewarmed window waits hidden for its first question", prewarmed, {{Event::idle, LifeStep::quit, false}}},
      {"a prewarmed window shows for its first question",
       prewarmed,
       {{Event::show, LifeStep::show, true}, {Event::close, LifeStep::hide, false}}},
  };
  for (const auto& story : stories) {
    WindowLife life(story.options);
    int index = 0;
    for (const auto& step : story.steps) {
      EXPECT_EQ(step_name(apply(life, step.event)), step_name(step.expected)) << story.name << ", step " << index;
      EXPECT_EQ(life.shown(), step.shown_after) << story.name << ", step " << index;
      ++index;
    }
  }
}

TEST(WindowLife, TheIdleClockRunsOnlyWhileAKeptWindowIsHidden) {
  WindowLife served({.served = true, .start_hidden = false, .idle = 90s});
  EXPECT_FALSE(served.idle_clock());
  served.close_requested();
  EXPECT_EQ(served.idle_clock(), std::optional(std::chrono::milliseconds(90s)));
  served.show_requested();
  EXPECT_FALSE(served.idle_clock());

  WindowLife prewarmed({.served = true, .start_hidden = true, .idle = 1500ms});
  EXPECT_EQ(prewarmed.idle_clock(), std::optional(1500ms));

  WindowLife by_hand({});
  by_hand.close_requested();
  EXPECT_FALSE(by_hand.idle_clock());
}

TEST(ChooseLife, ReadsTheArgumentsAndTheIdleTime) {
  struct Case {
    const char* name;
    bool served;
    bool hidden;
    std::optional<std::string_view> idle_text;
    std::chrono::milliseconds idle;
    const char* warning_part;  // nullptr: no warning
  };
  const std::vector<Case> cases = {
      {"unset: half an hour", true, false, std::nullopt, kDefaultWindowIdle, nullptr},
      {"whole seconds", true, false, "45", 45s, nullptr},
      {"fractions of a second", true, true, "1.5", 1500ms, nullptr},
      {"zero: no hidden window", true, false, "0", 0ms, nullptr},
      {"a week at most", true, false, "99999999", std::chrono::hours(24 * 7), "longer than the longest"},
      {"negative", true, false, "-5", kDefaultWindowIdle, "not a number of seconds"},
      {"words", true, false, "ten", kDefaultWindowIdle, "not a number of seconds"},
      {"a unit after the number", true, false, "30s", kDefaultWindowIdle, "`30s`"},
      {"empty", true, false, "", kDefaultWindowIdle, "not a number of seconds"},
      {"not a number at all", true, false, "nan", kDefaultWindowIdle, "not a number of seconds"},
  };
  for (const auto& c : cases) {
    auto choice = choose_life(c.served, c.hidden, c.idle_text);
    ASSERT_TRUE(choice) << c.name << ": " << choice.error().message;
    EXPECT_EQ(choice.value().options.served, c.served) << c.name;
    EXPECT_EQ(choice.value().options.start_hidden, c.hidden) << c.name;
    EXPECT_EQ(choice.value().options.idle, c.idle) << c.name;
    if (c.warning_part) {
      EXPECT_NE(choice.value().warning.find(c.warning_part), std::string::npos)
          << c.name << ": " << choice.value().warning;
    } else {
      EXPECT_EQ(choice.value().warning, "") << c.name;
    }
  }
}

TEST(ChooseLife, AHiddenStartNeedsAServer) {
  auto choice = choose_life(false, true, std::nullopt);
  ASSERT_FALSE(choice);
  EXPECT_NE(choice.error().message.find("--hidden needs --served"), std::string::npos) << choice.error().message;
}

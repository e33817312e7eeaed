#include "launch/launcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quillmere::launch;

namespace {

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmere-launch-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "path");
    fs::create_directories(root_ / "empty");
  }
  void TearDown() override { fs::remove_all(root_); }
  void program(const fs::path& path, bool executable = true) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }
  fs::path root_;
};

TEST(UiMode, ParsesTheSetting) {
  EXPECT_EQ(parse_ui_mode(""), UiMode::automatic);
  EXPECT_EQ(parse_ui_mode("desktop"), UiMode::desktop);
  EXPECT_EQ(parse_ui_mode("browser"), UiMode::browser);
  EXPECT_EQ(parse_ui_mode("none"), UiMode::none);
  EXPECT_FALSE(parse_ui_mode("Desktop").has_value());
}

TEST_F(Folders, ChoosesTheWindowByModeAndWhatIsInstalled) {
  program(root_ / "bin" / "quillmere-desktop");
  program(root_ / "path" / "quillmere-desktop");
  program(root_ / "path" / "xdg-open");
  Environment beside{root_ / "bin", (root_ / "path").string(), true};
  Environment on_path{root_ / "empty", (root_ / "empty").string() + ":" + (root_ / "path").string(), true};
  Environment headless{root_ / "bin", (root_ / "path").string(), false};
  Environment bare{root_ / "empty", (root_ / "empty").string(), true};

  struct Case {
    const char* name;
    UiMode mode;
    const Environment* env;
    Plan::Kind kind;
    fs::path program;
  };
  const std::vector<Case> cases = {
      {"shell beside the server wins", UiMode::automatic, &beside, Plan::Kind::desktop, root_ / "bin" / "quillmere-desktop"},
      {"shell on PATH", UiMode::automatic, &on_path, Plan::Kind::desktop, root_ / "path" / "quillmere-desktop"},
      {"browser asked for", UiMode::browser, &beside, Plan::Kind::browser, root_ / "path" / "xdg-open"},
      {"none prints", UiMode::none, &beside, Plan::Kind::print, {}},
      {"no display: print", UiMode::automatic, &headless, Plan::Kind::print, {}},
      {"desktop forced without display", UiMode::desktop, &headless, Plan::Kind::desktop, root_ / "bin" / "quillmere-desktop"},
      {"nothing installed", UiMode::automatic, &bare, Plan::Kind::print, {}},
  };
  for (const auto& c : cases) {
    auto chosen = plan(c.mode, *c.env);
    EXPECT_EQ(chosen.kind, c.kind) << c.name;
    EXPECT_EQ(chosen.program, c.program) << c.name;
  }
}

TEST_F(Folders, IgnoresFilesThatAreNotExecutable) {
  program(root_ / "bin" / "quillmere-desktop", false);
  Environment env{root_ / "bin", (root_ / "empty").string(), true};
  EXPECT_FALSE(find_program("quillmere-desktop", env).has_value());
}

TEST_F(Folders, StartsTheShellDetachedWithTheAddressAndNothingOnStdout) {
  // A stand-in shell that records what it was given.
  auto record = root_ / "record.txt";
  auto shell = root_ / "bin" / "quillmere-desktop";
  std::ofstream(shell) << "#!/bin/sh\necho \"$MCP_WEB_URL\" > " << record.string() << "\necho chatter\n";
  ::chmod(shell.c_str(), 0755);
  Plan chosen{Plan::Kind::desktop, shell};
  EXPECT_EQ(spawn_detached(chosen, "http://127.0.0.1:1234/"), "");
  for (int i = 0; i < 250 && (!fs::exists(record) || fs::file_size(record) == 0); ++i) ::usleep(20000);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "http://127.0.0.1:1234/");
}

}  // namespace

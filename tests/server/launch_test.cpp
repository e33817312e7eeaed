#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "launch/launcher.hpp"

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
      {"shell beside the server wins", UiMode::automatic, &beside, Plan::Kind::desktop,
       root_ / "bin" / "quillmere-desktop"},
      {"shell on PATH", UiMode::automatic, &on_path, Plan::Kind::desktop, root_ / "path" / "quillmere-desktop"},
      {"browser asked for", UiMode::browser, &beside, Plan::Kind::browser, root_ / "path" / "xdg-open"},
      {"none prints", UiMode::none, &beside, Plan::Kind::print, {}},
      {"no display: print", UiMode::automatic, &headless, Plan::Kind::print, {}},
      {"desktop forced without display", UiMode::desktop, &headless, Plan::Kind::desktop,
       root_ / "bin" / "quillmere-desktop"},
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

TEST_F(Folders, AfterAFailedWayUpComesTheNextOne) {
  program(root_ / "bin" / "quillmere-desktop");
  program(root_ / "path" / "xdg-open");
  Environment env{root_ / "bin", (root_ / "path").string(), true};
  EXPECT_EQ(plan(UiMode::automatic, env, Plan::Kind::desktop).kind, Plan::Kind::browser);
  EXPECT_EQ(plan(UiMode::automatic, env, Plan::Kind::browser).kind, Plan::Kind::print);
  EXPECT_EQ(plan(UiMode::desktop, env, Plan::Kind::desktop).kind, Plan::Kind::browser);
}

TEST_F(Folders, StartsTheShellWithTheAddressAndNothingOnStdout) {
  // A stand-in shell that records what it was given.
  auto record = root_ / "record.txt";
  auto shell = root_ / "bin" / "quillmere-desktop";
  std::ofstream(shell) << "#!/bin/sh\necho \"$MCP_WEB_URL\" > " << record.string() << "\necho chatter\n";
  ::chmod(shell.c_str(), 0755);
  Plan chosen{Plan::Kind::desktop, shell};
  auto started = spawn_child(chosen, "http://127.0.0.1:1234/");
  ASSERT_TRUE(started) << started.error().message;
  int status = 0;
  ASSERT_EQ(::waitpid(*started, &status, 0), *started);
  EXPECT_EQ(describe_wait_status(status), "exit status 0");
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "http://127.0.0.1:1234/");
}

// The launcher against stand-in programs: each start appends a line to a record,
// so the test sees how many windows and browsers were started.
class LauncherTest : public Folders {
 protected:
  void SetUp() override {
    Folders::SetUp();
    record_ = root_ / "starts.txt";
  }
  void TearDown() override {
    launcher_.reset();
    Folders::TearDown();  // removing the folder lets the lingering stand-ins exit
  }
  // A shell that records its start, then exits with `status` at once, or lingers
  // (as an open window does) until the test releases it.
  void shell(std::optional<int> status) {
    std::ofstream out(root_ / "bin" / "quillmere-desktop");
    out << "#!/bin/sh\necho desktop >> " << record_.string() << "\n";
    if (status) {
      out << "exit " << *status << "\n";
    } else {
      out << "while [ -d " << root_.string() << " ]; do sleep 0.05; done\n";
    }
    out.close();
    ::chmod((root_ / "bin" / "quillmere-desktop").c_str(), 0755);
  }
  void browser() {
    std::ofstream(root_ / "path" / "xdg-open") << "#!/bin/sh\necho \"browser $1\" >> " << record_.string() << "\n";
    ::chmod((root_ / "path" / "xdg-open").c_str(), 0755);
  }
  void make(UiMode mode = UiMode::automatic, std::chrono::milliseconds connect_wait = std::chrono::seconds(60)) {
    Environment env{root_ / "bin", (root_ / "path").string(), true};
    launcher_ = std::make_unique<Launcher>(
        io_, mode, env, "http://127.0.0.1:1234/",
        Launcher::Hooks{[this] { return pages_; }, [this] { return waiting_; }, [this] { ++explained_; }},
        connect_wait);
  }
  std::vector<std::string> starts() {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Runs the loop until `done` holds (generous: the machine may be loaded).
  template <class Done>
  bool run_until(Done done) {
    for (int i = 0; i < 1500 && !done(); ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  boost::asio::io_context io_;
  std::unique_ptr<Launcher> launcher_;
  fs::path record_;
  std::size_t pages_ = 0;
  bool waiting_ = true;
  int explained_ = 0;
};

TEST_F(LauncherTest, AWindowThatConnectedAndClosedIsStartedAgainForTheNextQuestion) {
  shell(std::nullopt);
  make();
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 1; }));
  launcher_->session_opened();  // still starting: no second window
  io_.restart();
  io_.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(launcher_->starting().has_value());

  pages_ = 1;
  launcher_->page_connected();
  EXPECT_FALSE(launcher_->starting().has_value());
  launcher_->session_opened();  // the open page takes it
  pages_ = 0;                   // the person closed the window
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 2; }));
  EXPECT_EQ(starts(), (std::vector<std::string>{"desktop", "desktop"}));
  EXPECT_EQ(explained_, 0);
}

TEST_F(LauncherTest, AWindowThatExitsBeforeConnectingIsFollowedByTheBrowser) {
  shell(3);
  browser();
  make();
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 2; }));
  EXPECT_EQ(starts(), (std::vector<std::string>{"desktop", "browser http://127.0.0.1:1234/"}));
  EXPECT_EQ(explained_, 0);
}

TEST_F(LauncherTest, WhenNothingComesUpTheReasonsAreExplained) {
  struct Case {
    const char* name;
    std::optional<int> shell_status;
    std::chrono::milliseconds connect_wait;
  };
  const std::vector<Case> cases = {
      {"the shell crashes and there is no browser", 139, std::chrono::seconds(60)},
      {"the shell never connects and there is no browser", std::nullopt, std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    fs::remove(record_);
    explained_ = 0;
    shell(c.shell_status);
    make(UiMode::automatic, c.connect_wait);
    launcher_->session_opened();
    EXPECT_TRUE(run_until([&] { return explained_ == 1; })) << c.name;
    EXPECT_FALSE(launcher_->starting().has_value()) << c.name;
    EXPECT_EQ(starts(), std::vector<std::string>{"desktop"}) << c.name;
  }
}

TEST_F(LauncherTest, AnAnsweredQuestionNeedsNoFallback) {
  shell(1);
  browser();
  make();
  waiting_ = false;  // answered elsewhere before the window gave up
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return !launcher_->starting().has_value(); }));
  io_.restart();
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(starts(), std::vector<std::string>{"desktop"});
}

}  // namespace

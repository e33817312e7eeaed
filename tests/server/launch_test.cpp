#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <variant>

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

TEST(UiMode, ParsesTheSettings) {
  EXPECT_EQ(parse_ui_mode(""), UiMode::automatic);
  EXPECT_EQ(parse_ui_mode("desktop"), UiMode::desktop);
  EXPECT_EQ(parse_ui_mode("browser"), UiMode::browser);
  EXPECT_EQ(parse_ui_mode("none"), UiMode::none);
  EXPECT_FALSE(parse_ui_mode("Desktop").has_value());

  EXPECT_EQ(parse_prewarm(""), false);
  EXPECT_EQ(parse_prewarm("0"), false);
  EXPECT_EQ(parse_prewarm("1"), true);
  EXPECT_FALSE(parse_prewarm("yes").has_value());
  EXPECT_FALSE(parse_prewarm("true").has_value());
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

TEST_F(Folders, StartsTheShellServedOnItsLineWithTheAddressAndNothingOnStdout) {
  // A stand-in shell that records what it was given and the first line it reads.
  auto record = root_ / "record.txt";
  auto shell = root_ / "bin" / "quillmere-desktop";
  std::ofstream(shell) << "#!/bin/sh\necho \"$MCP_WEB_URL $*\" > " << record.string()
                       << "\nread -r line\necho \"$line\" >> " << record.string() << "\necho chatter\n";
  ::chmod(shell.c_str(), 0755);
  struct Case {
    bool hidden;
    const char* arguments;
  };
  for (const Case& c : {Case{false, "--served"}, Case{true, "--served --hidden"}}) {
    auto started = spawn_child(Plan{Plan::Kind::desktop, shell}, "http://127.0.0.1:1234/", c.hidden);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(started->line.is_open());
    ASSERT_TRUE(started->line.send_show());
    int status = 0;
    ASSERT_EQ(::waitpid(started->pid, &status, 0), started->pid);
    EXPECT_EQ(describe_wait_status(status), "exit status 0");
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, std::string("http://127.0.0.1:1234/ ") + c.arguments);
    std::getline(in, line);
    EXPECT_EQ(line, "show");
    // The shell has gone: telling it again is an error, not a signal that ends the server.
    auto again = started->line.send_show();
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("gone"), std::string::npos) << again.error().message;
  }
}

// The launcher against stand-in programs: each start and each line a shell
// reads is appended to a record, so the test sees how many windows and browsers
// were started and what they were told.
class LauncherTest : public Folders {
 protected:
  void SetUp() override {
    Folders::SetUp();
    record_ = root_ / "starts.txt";
  }
  void TearDown() override {
    launcher_.reset();    // closes the shells' lines: the listening stand-ins end
    Folders::TearDown();  // removing the folder lets the other lingering stand-ins exit
  }
  enum class Shell {
    listens,  // reads its line until it closes, as the real shell does
    deaf,     // closes its line and lingers (a shell that no longer listens)
  };
  // A shell that records its start and then behaves as `behaviour` says, or exits with `status` at once.
  void shell(std::variant<Shell, int> behaviour) {
    // Written aside and renamed into place: a stand-in still running reads its own script to the end.
    auto script = root_ / "bin" / "quillmere-desktop";
    auto draft = root_ / "quillmere-desktop.new";
    std::ofstream out(draft);
    out << "#!/bin/sh\necho \"desktop $*\" >> " << record_.string() << "\n";
    if (const int* status = std::get_if<int>(&behaviour)) {
      out << "exit " << *status << "\n";
    } else if (std::get<Shell>(behaviour) == Shell::listens) {
      out << "while read -r line; do echo \"$line\" >> " << record_.string() << "; done\n";
    } else {
      out << "exec 0<&-\necho deaf >> " << record_.string() << "\nwhile [ -d " << root_.string()
          << " ]; do sleep 0.05; done\n";
    }
    out.close();
    ::chmod(draft.c_str(), 0755);
    fs::rename(draft, script);
  }
  void browser() {
    std::ofstream(root_ / "path" / "xdg-open") << "#!/bin/sh\necho \"browser $1\" >> " << record_.string() << "\n";
    ::chmod((root_ / "path" / "xdg-open").c_str(), 0755);
  }
  void make(UiMode mode = UiMode::automatic, std::chrono::milliseconds connect_wait = std::chrono::seconds(60),
            bool prewarm = false) {
    Environment env{root_ / "bin", (root_ / "path").string(), true, prewarm};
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
  using Lines = std::vector<std::string>;
  // Runs the loop until `done` holds (generous: the machine may be loaded).
  template <class Done>
  bool run_until(Done done) {
    for (int i = 0; i < 1500 && !done(); ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  // Runs the loop a while, for what must not happen.
  void run_a_while() {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(300));
  }
  // A started window connects its page.
  void connects() {
    pages_ = 1;
    launcher_->page_connected();
  }

  boost::asio::io_context io_;
  std::unique_ptr<Launcher> launcher_;
  fs::path record_;
  std::size_t pages_ = 0;
  bool waiting_ = true;
  int explained_ = 0;
};

TEST_F(LauncherTest, TheKeptWindowIsShownForEveryQuestionAndNoSecondIsStarted) {
  shell(Shell::listens);
  make();
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 1; }));
  launcher_->session_opened();  // still starting: no second window
  run_a_while();
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(launcher_->starting().has_value());

  connects();
  EXPECT_FALSE(launcher_->starting().has_value());
  ASSERT_TRUE(launcher_->kept().has_value());
  pid_t kept = *launcher_->kept();
  launcher_->session_opened();  // the person closed (hid) the window; its page stays connected
  launcher_->session_opened();  // a question waiting behind the first brings it up too
  ASSERT_TRUE(run_until([&] { return starts().size() == 3; }));
  EXPECT_EQ(starts(), (Lines{"desktop --served", "show", "show"}));
  EXPECT_EQ(launcher_->kept(), kept);
  EXPECT_EQ(explained_, 0);
}

TEST_F(LauncherTest, AKeptWindowThatLostItsPageOrItsLineIsReplaced) {
  struct Case {
    const char* name;
    Shell behaviour;
    std::size_t pages_at_the_question;
    Lines settled;  // the record once the first shell has started
  };
  const std::vector<Case> cases = {
      {"its page is gone (a crashed web process)", Shell::listens, 0, {"desktop --served"}},
      {"it no longer reads its line", Shell::deaf, 1, {"desktop --served", "deaf"}},
  };
  for (const auto& c : cases) {
    fs::remove(record_);
    pages_ = 0;
    shell(c.behaviour);
    make();
    launcher_->session_opened();
    ASSERT_TRUE(run_until([&] { return starts() == c.settled; })) << c.name;
    connects();
    pid_t first = *launcher_->kept();
    pages_ = c.pages_at_the_question;
    launcher_->session_opened();
    Lines replaced = c.settled;
    replaced.emplace_back("desktop --served");
    ASSERT_TRUE(run_until([&] { return starts().size() >= replaced.size(); })) << c.name;
    Lines now = starts();
    now.resize(replaced.size());
    EXPECT_EQ(now, replaced) << c.name;
    ASSERT_TRUE(launcher_->kept().has_value()) << c.name;
    EXPECT_NE(*launcher_->kept(), first) << c.name;
    EXPECT_EQ(launcher_->starting(), launcher_->kept()) << c.name;
    // The replaced shell is ended and reaped: its pid names no process of ours any more.
    EXPECT_TRUE(run_until([&] { return ::kill(first, 0) != 0; })) << c.name;
  }
}

TEST_F(LauncherTest, AWindowThatEndedIsStartedAgainForTheNextQuestion) {
  shell(Shell::listens);
  make();
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 1; }));
  connects();
  pid_t first = *launcher_->kept();
  pages_ = 0;
  ::kill(first, SIGTERM);  // closed with no hidden window kept (QUILLMERE_WINDOW_IDLE=0), or ended while hidden
  ASSERT_TRUE(run_until([&] { return !launcher_->kept().has_value(); }));
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 2; }));
  EXPECT_EQ(starts(), (Lines{"desktop --served", "desktop --served"}));
}

TEST_F(LauncherTest, AQuestionRightAfterTheWindowEndedDoesNotTrustItsPageStillCounted) {
  shell(Shell::listens);
  make();
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 1; }));
  connects();
  ::kill(*launcher_->kept(), SIGTERM);  // the hidden window's idle end
  ASSERT_TRUE(run_until([&] { return !launcher_->kept().has_value(); }));
  // Its socket is not seen closed yet: the page still counts, but cannot show the question.
  ASSERT_EQ(pages_, 1u);
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 2; }));
}

TEST_F(LauncherTest, APrewarmedWindowWaitsHiddenAndTheFirstQuestionShowsIt) {
  struct Case {
    const char* name;
    bool question_before_connecting;
  };
  for (const Case& c : {Case{"asked after the page connected", false}, Case{"asked while it loads", true}}) {
    fs::remove(record_);
    pages_ = 0;
    shell(Shell::listens);
    make(UiMode::automatic, std::chrono::seconds(60), true);
    waiting_ = false;
    launcher_->server_started();
    ASSERT_TRUE(run_until([&] { return starts().size() == 1; })) << c.name;
    EXPECT_EQ(starts(), Lines{"desktop --served --hidden"}) << c.name;
    if (c.question_before_connecting) {
      waiting_ = true;
      launcher_->session_opened();  // it is on its way: no second window
      run_a_while();
      connects();
    } else {
      connects();
      waiting_ = true;
      launcher_->session_opened();
    }
    ASSERT_TRUE(run_until([&] { return starts().size() == 2; })) << c.name;
    EXPECT_EQ(starts(), (Lines{"desktop --served --hidden", "show"})) << c.name;
  }
}

TEST_F(LauncherTest, NothingIsPrewarmedUnlessAskedOrWithoutADesktopWindow) {
  struct Case {
    const char* name;
    bool prewarm;
    UiMode mode;
  };
  shell(Shell::listens);
  browser();
  for (const Case& c : {Case{"not asked", false, UiMode::automatic}, Case{"browser only", true, UiMode::browser},
                        Case{"no page at all", true, UiMode::none}}) {
    make(c.mode, std::chrono::seconds(60), c.prewarm);
    launcher_->server_started();
    run_a_while();
    EXPECT_EQ(starts(), Lines{}) << c.name;
    EXPECT_FALSE(launcher_->starting().has_value()) << c.name;
  }
}

TEST_F(LauncherTest, AWindowThatExitsBeforeConnectingIsFollowedByTheBrowser) {
  shell(3);
  browser();
  make();
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return starts().size() == 2; }));
  EXPECT_EQ(starts(), (Lines{"desktop --served", "browser http://127.0.0.1:1234/"}));
  EXPECT_FALSE(launcher_->kept().has_value());
  EXPECT_EQ(explained_, 0);
}

TEST_F(LauncherTest, WhenNothingComesUpTheReasonsAreExplained) {
  struct Case {
    const char* name;
    std::variant<Shell, int> shell;
    std::chrono::milliseconds connect_wait;
  };
  const std::vector<Case> cases = {
      {"the shell crashes and there is no browser", 139, std::chrono::seconds(60)},
      {"the shell never connects and there is no browser", Shell::listens, std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    fs::remove(record_);
    explained_ = 0;
    shell(c.shell);
    make(UiMode::automatic, c.connect_wait);
    launcher_->session_opened();
    EXPECT_TRUE(run_until([&] { return explained_ == 1; })) << c.name;
    EXPECT_FALSE(launcher_->starting().has_value()) << c.name;
    EXPECT_FALSE(launcher_->kept().has_value()) << c.name;  // a shell that never connected is ended
    EXPECT_EQ(starts(), Lines{"desktop --served"}) << c.name;
  }
}

TEST_F(LauncherTest, AnAnsweredQuestionNeedsNoFallback) {
  shell(1);
  browser();
  make();
  waiting_ = false;  // answered elsewhere before the window gave up
  launcher_->session_opened();
  ASSERT_TRUE(run_until([&] { return !launcher_->starting().has_value(); }));
  run_a_while();
  EXPECT_EQ(starts(), Lines{"desktop --served"});
}

}  // namespace

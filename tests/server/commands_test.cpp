#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/runner.hpp"
#include "commands/utf8.hpp"

using quillmere::commands::Limits;
using quillmere::commands::Runner;
using quillmere::commands::Sink;
using quillmere::commands::Utf8Stream;

namespace {

struct Utf8Case {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> expected;  // what each feed gives, then what finish gives
};

TEST(Utf8Stream, KeepsCharactersWholeAndReplacesInvalidBytes) {
  const std::string e_acute = "\xC3\xA9";
  const std::string zhong = "\xE4\xB8\xAD";
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<Utf8Case> cases = {
      {"ascii passes", {"abc", "def"}, {"abc", "def", ""}},
      {"two-byte split", {"a\xC3", "\xA9z"}, {"a", e_acute + "z", ""}},
      {"three-byte split twice", {"\xE4", "\xB8", "\xAD!"}, {"", "", zhong + "!", ""}},
      {"four-byte split", {"\xF0\x9F", "\x98\x80"}, {"", emoji, ""}},
      {"stray continuation byte", {"a\x80z"}, {"a" + bad + "z", ""}},
      {"invalid lead byte", {"\xFFok"}, {bad + "ok", ""}},
      {"overlong form refused", {"\xC0\xAF"}, {bad + bad, ""}},
      {"surrogate refused", {"\xED\xA0\x80"}, {bad + bad + bad, ""}},
      {"broken sequence then ascii", {"\xE4\xB8x"}, {bad + "x", ""}},
      {"truncated at the end", {"ok\xE4\xB8"}, {"ok", bad}},
  };
  for (const auto& c : cases) {
    Utf8Stream stream;
    std::vector<std::string> got;
    for (const auto& piece : c.pieces) got.push_back(stream.feed(piece));
    got.push_back(stream.finish());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

struct CommandRun {
  std::string output;
  std::optional<int> exit_code;
  std::string error;
  bool done() const { return exit_code || !error.empty(); }
};

Sink sink_for(CommandRun& run) {
  return {[&run](std::string text) { run.output += text; },
          [&run](int code) { run.exit_code = code; },
          [&run](std::string text) { run.error = std::move(text); },
          {}};
}

void run_until(boost::asio::io_context& io, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(20));
    io.restart();
  }
}

// Whether a process of the group still runs. Zombies of orphans are left out:
// reaping those is the job of the system's init, not of the server.
bool group_alive(pid_t pgid) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z') return true;
  }
  return false;
}

// The command's shell is the server's own child: it must have been reaped.
bool reaped(pid_t shell) {
  return ::waitpid(shell, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Runner, RunsInTheFolderWithOutputAndExitCode) {
  boost::asio::io_context io;
  Runner runner(io, Limits{});
  auto folder = std::filesystem::temp_directory_path();
  CommandRun run;
  ASSERT_TRUE(runner.start(1, "pwd; echo to-stderr >&2; exit 7", folder, sink_for(run)));
  run_until(io, [&] { return run.done(); });
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_NE(run.output.find(std::filesystem::canonical(folder).string()), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("to-stderr"), std::string::npos);
  EXPECT_EQ(runner.running(), 0u);
}

// A page without room stops the command's output being read (the command
// blocks on it); nothing is lost, even output written before the shell exits.
TEST(Runner, OutputWaitsWhileThePageHasNoRoom) {
  struct Case {
    const char* name;
    const char* command;
    std::size_t bytes;
  };
  for (const auto& c :
       std::vector<Case>{{"fast writer", "head -c 3000000 /dev/zero | tr '\\0' y", 3000000},
                         {"writes then exits", "head -c 50000 /dev/zero | tr '\\0' y; exit 3", 50000}}) {
    boost::asio::io_context io;
    Runner runner(io, Limits{4, std::chrono::seconds(60), std::chrono::milliseconds(50)});
    CommandRun run;
    bool room = false;
    Sink sink = sink_for(run);
    sink.has_room = [&room] { return room; };
    ASSERT_TRUE(runner.start(1, c.command, "/tmp", std::move(sink))) << c.name;
    run_until(io, [&] { return !run.output.empty(); });
    // Long past the drain grace: still waiting, nothing more read, nothing dropped.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    run_until(io, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_LE(run.output.size(), quillmere::limits::kCommandReadChunk) << c.name;
    EXPECT_FALSE(run.done()) << c.name;
    EXPECT_EQ(runner.running(), 1u) << c.name;
    room = true;
    runner.resume(1);
    run_until(io, [&] { return run.done(); });
    EXPECT_EQ(run.output.size(), c.bytes) << c.name;
    EXPECT_EQ(run.output.find_first_not_of('y'), std::string::npos) << c.name;
    EXPECT_EQ(run.exit_code, std::string(c.name) == "fast writer" ? 0 : 3) << c.name;
  }
}

TEST(Runner, AKilledCommandWithoutRoomIsStillForgotten) {
  boost::asio::io_context io;
  Runner runner(io, Limits{});
  CommandRun run;
  Sink sink = sink_for(run);
  sink.has_room = [] { return false; };
  ASSERT_TRUE(runner.start(1, "yes", "/tmp", std::move(sink)));
  run_until(io, [&] { return !run.output.empty(); });
  runner.kill_owner(1);
  run_until(io, [&] { return runner.running() == 0; });
  EXPECT_EQ(runner.running(), 0u);
}

TEST(Runner, RefusesAMissingFolderAndTooManyCommands) {
  boost::asio::io_context io;
  Runner runner(io, Limits{2, std::chrono::seconds(30)});
  CommandRun a, b, c;
  EXPECT_NE(runner.start(1, "true", "/no/such/folder", sink_for(c)).error().message.find("does not exist"),
            std::string::npos);
  ASSERT_TRUE(runner.start(1, "sleep 5", "/tmp", sink_for(a)));
  ASSERT_TRUE(runner.start(1, "sleep 5", "/tmp", sink_for(b)));
  EXPECT_NE(runner.start(1, "echo third", "/tmp", sink_for(c)).error().message.find("too many"), std::string::npos);
  runner.kill_owner(1);
  run_until(io, [&] { return runner.running() == 0; });
  EXPECT_EQ(runner.running(), 0u);
  EXPECT_FALSE(a.done()) << "a killed command's page is gone and is not told";
}

TEST(Runner, TimeOutKillsTheWholeGroupAndReapsIt) {
  boost::asio::io_context io;
  Runner runner(io, Limits{4, std::chrono::milliseconds(500)});
  CommandRun run;
  ASSERT_TRUE(runner.start(1, "echo $$; sleep 30 & sleep 30", "/tmp", sink_for(run)));
  run_until(io, [&] { return !run.output.empty(); });
  pid_t pgid = std::stoi(run.output);
  EXPECT_TRUE(group_alive(pgid));
  run_until(io, [&] { return run.done(); });
  EXPECT_NE(run.error.find("timed out"), std::string::npos) << run.error;
  run_until(io, [&] { return !group_alive(pgid); });
  EXPECT_FALSE(group_alive(pgid)) << "no process of the command's group is left";
  EXPECT_TRUE(reaped(pgid));
}

TEST(Runner, BackgroundChildHoldingTheOutputDoesNotHangCompletion) {
  boost::asio::io_context io;
  Runner runner(io, Limits{4, std::chrono::seconds(30), std::chrono::milliseconds(200)});
  CommandRun run;
  ASSERT_TRUE(runner.start(1, "echo $$; sleep 30 & exit 0", "/tmp", sink_for(run)));
  run_until(io, [&] { return run.done(); });
  ASSERT_EQ(run.exit_code, 0);
  pid_t pgid = std::stoi(run.output);
  run_until(io, [&] { return !group_alive(pgid); });
  EXPECT_FALSE(group_alive(pgid));
}

TEST(Runner, DestroyingTheRunnerLeavesNothingRunning) {
  pid_t pgid = 0;
  {
    boost::asio::io_context io;
    Runner runner(io, Limits{});
    CommandRun run;
    ASSERT_TRUE(runner.start(1, "echo $$; exec sleep 30", "/tmp", sink_for(run)));
    run_until(io, [&] { return !run.output.empty(); });
    pgid = std::stoi(run.output);
  }
  EXPECT_FALSE(group_alive(pgid));
  EXPECT_TRUE(reaped(pgid)) << "the shell was reaped before the runner went away";
}

}  // namespace

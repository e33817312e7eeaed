// The doctor's reading of the assistants' settings: small settings files in a
// home folder of the test's own, and the verdict each registration gets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doctor/client_timeouts.hpp"

namespace fs = std::filesystem;
using namespace quillmere::doctor;
using namespace std::chrono_literals;

namespace {

struct File {
  std::string path;  // under the home folder
  std::string text;
};

struct Case {
  std::string name;
  std::vector<File> files;
  Verdict verdict;
  std::string detail;  // a part the one check's detail must hold
  std::string fix;     // a part its fix must hold; empty: no fix
  std::chrono::seconds wait = 600s;
};

const std::string kStdio = R"("command": "/usr/bin/quillmere", "args": ["mcp"])";

std::string json_server(const std::string& extra) {
  return R"({"mcpServers": {"quillmere": {)" + kStdio + extra + "}}}";
}

std::string codex_server(const std::string& extra) {
  return "model = \"o4\"\n[mcp_servers.quillmere]\ncommand = \"/usr/bin/quillmere\"\nargs = [\"mcp\"]\n" + extra;
}

class ClientTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmere-doctor-clients-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home(const std::string& name, const std::vector<File>& files) {
    fs::path home = root_ / name;
    fs::create_directories(home);
    for (const auto& file : files) {
      fs::create_directories((home / file.path).parent_path());
      std::ofstream(home / file.path) << file.text;
    }
    return home;
  }

  fs::path root_;
};

TEST_F(ClientTimeouts, EachRegistrationIsSetAgainstTheQuestionsWait) {
  const Case cases[] = {
      {"no settings at all", {}, Verdict::ok, "no client settings found", ""},
      {"no quillmere among the servers",
       {{".cursor/mcp.json", R"({"mcpServers": {"git": {"command": "git-mcp", "args": []},
           "other": {"command": "/usr/bin/node", "args": ["quillmere", "mcp"]},
           "off": {)" + kStdio + R"(, "disabled": true}}})"}},
       Verdict::ok,
       "no quillmere registration in ~/.cursor/mcp.json",
       ""},

      {"Claude Code with its own timeout",
       {{".claude.json", json_server(R"(, "timeout": 900000)")}},
       Verdict::ok,
       "Claude Code, ~/.claude.json (\"quillmere\"): cut off after 900 s (\"timeout\": 900000), longer than the 120 s "
       "after which the server answers Claude Code \"call again\"",
       ""},
      // Claude Code's calls are answered before its background threshold, so it needs no more than that.
      {"Claude Code shorter than a question but past its background threshold",
       {{".claude.json", json_server(R"(, "timeout": 300000)")}},
       Verdict::ok,
       "cut off after 300 s",
       ""},
      {"Claude Code on its default",
       {{".claude.json", json_server("")}},
       Verdict::ok,
       "about 28 hours (Claude Code's default)",
       ""},
      {"Claude Code project entry: a timeout below 1000 falls through to a short MCP_TOOL_TIMEOUT",
       {{".claude.json", R"({"projects": {"/src/app": )" + json_server(R"(, "timeout": 500)") + "}}"},
        {".claude/settings.json", R"({"env": {"MCP_TOOL_TIMEOUT": "120000"}})"}},
       Verdict::warn,
       "project /src/app, \"quillmere\"): cut off after 120 s (MCP_TOOL_TIMEOUT=120000 in ~/.claude/settings.json)",
       "give the entry \"timeout\": 900000 (milliseconds"},

      {"Codex on its default",
       {{".codex/config.toml", codex_server("")}},
       Verdict::warn,
       "Codex, ~/.codex/config.toml ([mcp_servers.quillmere]): cut off after 300 s (Codex's default), no longer "
       "than the 600 s a question waits",
       "set tool_timeout_sec = 900 under [mcp_servers.quillmere], or set QUILLMERE_CLIENT_DEADLINE=270"},
      {"Codex short but with a deadline",
       {{".codex/config.toml",
         codex_server("tool_timeout_sec = 120\n[mcp_servers.quillmere.env]\nQUILLMERE_CLIENT_DEADLINE = \"110\"\n")}},
       Verdict::ok,
       "cut off after 120 s (tool_timeout_sec = 120), and the server answers \"call again\" at its deadline of 110 s",
       ""},
      {"Codex long enough, switched off entries left out",
       {{".codex/config.toml",
         codex_server("tool_timeout_sec = 900.5\n") +
             "[mcp_servers.old]\ncommand = \"/opt/quillmere\"\nargs = [\"mcp\"]\nenabled = false\n"}},
       Verdict::ok,
       "cut off after 900 s (tool_timeout_sec = 900.5)",
       ""},

      {"Gemini CLI's default ends with the question",
       {{".gemini/settings.json", "// mine\n" + json_server("")}},
       Verdict::warn,
       "Gemini CLI, ~/.gemini/settings.json (\"quillmere\"): cut off after 600 s (Gemini CLI's default)",
       "give the entry \"timeout\": 900000 (milliseconds)"},
      {"Gemini CLI raised",
       {{".gemini/settings.json", json_server(R"(, "timeout": 900000)")}},
       Verdict::ok,
       "cut off after 900 s",
       ""},
      {"a longer configured wait outlasts a 900 s timeout",
       {{".gemini/settings.json", json_server(R"(, "timeout": 900000)")}},
       Verdict::warn,
       "no longer than the 1200 s a question waits",
       "give the entry \"timeout\": 1800000 (milliseconds)",
       1200s},

      {"Cursor cannot be raised",
       {{".cursor/mcp.json", "// editor settings\n" + json_server("")}},
       Verdict::warn,
       "cut off after 300 s (no setting; reported for Cursor's agent)",
       "Cursor has no time-out setting: set QUILLMERE_CLIENT_DEADLINE=270 in the entry's env"},
      {"Cursor with a deadline",
       {{".cursor/mcp.json", json_server(R"(, "env": {"QUILLMERE_CLIENT_DEADLINE": "270"},)")}},
       Verdict::ok,
       "at its deadline of 270 s first",
       ""},

      {"Cline with --deadline in the arguments",
       {{".cline/data/settings/cline_mcp_settings.json",
         R"({"mcpServers": {"q": {"command": "/usr/bin/quillmere", "args": ["mcp", "--deadline", "50"], "timeout": 60}}})"}},
       Verdict::ok,
       "Cline, ~/.cline/data/settings/cline_mcp_settings.json (\"q\"): cut off after 60 s (\"timeout\": 60)",
       ""},
      {"Cline's deadline comes after its cut-off",
       {{".config/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
         json_server(R"(, "env": {"QUILLMERE_CLIENT_DEADLINE": "120"})")}},
       Verdict::warn,
       "cut off after 60 s (Cline's default), before its deadline of 120 s",
       "give the entry \"timeout\": 900 (seconds), or set QUILLMERE_CLIENT_DEADLINE=50"},
      {"a deadline the server would refuse",
       {{".cursor/mcp.json", json_server(R"(, "env": {"QUILLMERE_CLIENT_DEADLINE": "soon"})")}},
       Verdict::warn,
       "QUILLMERE_CLIENT_DEADLINE",
       "whole seconds below the client's cut-off"},

      {"a TOML file Codex cannot read",
       {{".codex/config.toml", "[mcp_servers.quillmere]\ncommand = \n"}},
       Verdict::warn,
       "Codex, ~/.codex/config.toml: cannot be read: not TOML at line 2",
       "repair the file; Codex cannot read it either"},
      {"a JSON file Claude Code cannot read",
       {{".claude.json", "{\n\"mcpServers\": {,\n"}},
       Verdict::warn,
       "Claude Code, ~/.claude.json: cannot be read: not JSON at line 2",
       "repair the file"},
      {"a trailing comma Claude Code does not allow",
       {{".claude.json", json_server(",")}},
       Verdict::warn,
       "not JSON at line 1",
       "repair the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientPlaces places{home(std::to_string(&c - cases), c.files), {}, {}};
    auto checks = client_timeout_checks(scan_clients(places), c.wait);
    std::vector<std::string> details;
    for (const auto& check : checks) details.push_back(check.detail);
    ASSERT_EQ(checks.size(), 1u) << ::testing::PrintToString(details);
    const auto& check = checks.front();
    EXPECT_EQ(check.name, "client time-out");
    EXPECT_EQ(check.verdict, c.verdict) << check.detail;
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << "detail: " << check.detail;
    if (c.fix.empty()) {
      EXPECT_EQ(check.fix, "") << check.fix;
    } else {
      EXPECT_NE(check.fix.find(c.fix), std::string::npos) << "fix: " << check.fix;
    }
  }
}

TEST_F(ClientTimeouts, TheVariablesThatMoveAFileAreFollowedAndEveryEntryGetsItsLine) {
  fs::path codex_home = home("codex-elsewhere", {{"config.toml", codex_server("tool_timeout_sec = 60\n")}});
  fs::path cline_file = home("cline-elsewhere", {{"mine.json", json_server(R"(, "timeout": 1200)")}}) / "mine.json";
  fs::path user = home("user", {{".codex/config.toml", codex_server("tool_timeout_sec = 900\n")},
                                {".claude.json", R"({"mcpServers": {"a": {)" + kStdio + R"(}},
                                   "projects": {"/p": {"mcpServers": {"b": {)" +
                                                     kStdio + R"(, "timeout": 30000}}}}})"}});
  auto checks = client_timeout_checks(scan_clients({user, codex_home, cline_file}), 600s);
  std::vector<std::string> details;
  for (const auto& check : checks) details.push_back(check.detail);
  ASSERT_EQ(checks.size(), 4u) << ::testing::PrintToString(details);
  EXPECT_NE(details[0].find("~/.claude.json (\"a\")"), std::string::npos) << details[0];
  EXPECT_EQ(checks[0].verdict, Verdict::ok);
  EXPECT_NE(details[1].find("project /p, \"b\""), std::string::npos) << details[1];
  EXPECT_EQ(checks[1].verdict, Verdict::warn);
  // CODEX_HOME's file, not ~/.codex's, shown by its full path.
  EXPECT_NE(details[2].find((codex_home / "config.toml").string() + " ([mcp_servers.quillmere]): cut off after 60 s"),
            std::string::npos)
      << details[2];
  EXPECT_NE(details[3].find(cline_file.string() + " (\"quillmere\"): cut off after 1200 s"), std::string::npos)
      << details[3];
}

}  // namespace

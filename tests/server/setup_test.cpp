#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <memory>

#include "app/options.hpp"
#include "app/setup_clients.hpp"
#include "app/setup_formats.hpp"

namespace json = boost::json;
using namespace quillmere::app;

namespace {

Registration sample() {
  return Registration{"/opt/my tools/quillmere", {{"QUILLMERE_UI", "desktop"}, {"DISPLAY", ":0"}}, 900};
}

TEST(Setup, JsonFormsCarryTheAbsoluteBinaryTheEnvironmentAndTheTimeout) {
  auto generic = json::parse(*setup_text("json", sample())).at("mcpServers").at("quillmere").as_object();
  EXPECT_EQ(generic.at("command"), "/opt/my tools/quillmere");
  EXPECT_EQ(generic.at("args"), json::array{"mcp"});
  EXPECT_EQ(generic.at("env"), (json::object{{"QUILLMERE_UI", "desktop"}, {"DISPLAY", ":0"}}));
  EXPECT_EQ(generic.at("timeout"), 900);

  auto vscode = json::parse(*setup_text("vscode", sample())).at("servers").at("quillmere").as_object();
  EXPECT_EQ(vscode.at("type"), "stdio");
  EXPECT_EQ(vscode.at("command"), "/opt/my tools/quillmere");
  EXPECT_EQ(vscode.at("env").at("DISPLAY"), ":0");
}

TEST(Setup, CommandLineFormQuotesWhatAShellWouldSplit) {
  auto text = *setup_text("cli", sample());
  EXPECT_NE(
      text.find("mcp add quillmere --env QUILLMERE_UI=desktop --env DISPLAY=:0 -- '/opt/my tools/quillmere' mcp\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("900 s"), std::string::npos);
}

TEST(Setup, UnknownClientsAreRefusedAndTheCommandLineTakesTheClient) {
  EXPECT_FALSE(setup_text("emacs", sample()).has_value());
  auto options = parse_options({"setup", "vscode"});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->mode, Mode::setup);
  EXPECT_EQ(options->client, "vscode");
  EXPECT_EQ(parse_options({"doctor"})->mode, Mode::doctor);
  EXPECT_FALSE(parse_options({"setup", "json", "extra"}).ok());
}

}  // namespace

// Everything below checks the clients' own formats and the text forms behind them.

namespace {

// The output without its comment lines: what must parse as the client's file does.
std::string without_comments(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text[start] != '#') kept += text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return kept;
}

std::string comment_lines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text[start] == '#') kept += text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return kept;
}

struct JsonClient {
  std::string_view name;
  std::string_view root;         // the object the servers sit in
  std::string_view timeout_key;  // the client's own time-out, empty when it has none
  std::int64_t timeout_unit;     // 1 for seconds, 1000 for milliseconds
  int cutoff;                    // the cut-off QUILLMERE_CLIENT_DEADLINE stays under, 0 when none is set
  std::string_view where;        // the file named in a comment, empty when the output carries none
};

TEST(Setup, EveryJsonClientGetsItsOwnBlockWithTheBinaryTheEnvironmentAndATimeOutThatHolds) {
  const JsonClient clients[] = {
      {"json", "mcpServers", "timeout", 1, 0, ""},
      {"vscode", "servers", "", 0, 300, ""},
      {"claude-desktop", "mcpServers", "", 0, 60, "claude_desktop_config.json"},
      // The raised time-out still ends a call asked to wait longer: the deadline answers before it.
      {"gemini", "mcpServers", "timeout", 1000, 900, "~/.gemini/settings.json"},
      {"cursor", "mcpServers", "", 0, 300, "~/.cursor/mcp.json"},
      {"cline", "mcpServers", "timeout", 1, 0, "cline_mcp_settings.json"},
      {"windsurf", "mcpServers", "", 0, 60, "~/.codeium/windsurf/mcp_config.json"},
  };
  auto registration = sample();
  for (const auto& client : clients) {
    SCOPED_TRACE(std::string(client.name));
    auto text = setup_text(client.name, registration);
    ASSERT_TRUE(text.has_value());
    json::value parsed;
    ASSERT_NO_THROW(parsed = json::parse(without_comments(*text))) << *text;
    const auto& server = parsed.at(client.root).at("quillmere").as_object();
    EXPECT_EQ(server.at("command"), "/opt/my tools/quillmere");
    EXPECT_EQ(server.at("args"), json::array{"mcp"});

    json::object env{{"QUILLMERE_UI", "desktop"}, {"DISPLAY", ":0"}};
    if (client.cutoff) env["QUILLMERE_CLIENT_DEADLINE"] = std::to_string(deadline_below(client.cutoff));
    EXPECT_EQ(server.at("env"), env);

    if (client.timeout_key.empty()) {
      EXPECT_FALSE(server.contains("timeout")) << "a key the client does not read";
    } else {
      EXPECT_EQ(server.at(client.timeout_key), registration.timeout_seconds * client.timeout_unit);
    }
    if (!client.where.empty()) {
      EXPECT_NE(comment_lines(*text).find(client.where), std::string::npos) << *text;
    }
  }
}

TEST(Setup, CodexNotesGiveItsCurrentDefaultAndTheTableRaisesIt) {
  auto text = *setup_text("codex", sample());
  auto notes = comment_lines(text);
  EXPECT_NE(notes.find("Codex's 300 s default"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("60 s"), std::string::npos) << "Codex's old default:\n" << notes;
  EXPECT_NE(text.find("\ntool_timeout_sec = 900\n"), std::string::npos) << text;
  EXPECT_NE(text.find("QUILLMERE_CLIENT_DEADLINE = \"" + std::to_string(deadline_below(900)) + "\""), std::string::npos)
      << "a longer wait answers before Codex's time-out:\n"
      << text;
}

TEST(Setup, RemoteGivesTheTunnelAndAnHttpEntryWithTheToken) {
  auto registration = sample();
  registration.remote_host = "dev box";
  registration.mcp_port = 8799;
  registration.mcp_token = "feedc0de";
  auto text = *setup_text("remote", registration);
  EXPECT_NE(text.find("\nssh -N -R 8799:127.0.0.1:8799 'dev box'\n"), std::string::npos) << text;
  json::value parsed;
  ASSERT_NO_THROW(parsed = json::parse(without_comments(text).substr(without_comments(text).find('{')))) << text;
  EXPECT_EQ(parsed.at("mcpServers").at("quillmere"),
            (json::object{{"type", "http"},
                          {"url", "http://127.0.0.1:8799/mcp"},
                          {"headers", json::object{{"Authorization", "Bearer feedc0de"}}}}));
  EXPECT_NE(comment_lines(text).find("still needs this token"), std::string::npos) << text;
}

TEST(Setup, TheDeadlineLeavesAMarginUnderEachCutOff) {
  for (int cutoff : {60, 240, 300, 3600}) {
    SCOPED_TRACE(cutoff);
    EXPECT_GT(deadline_below(cutoff), 0);
    EXPECT_GE(cutoff - deadline_below(cutoff), 10);
    EXPECT_LE(cutoff - deadline_below(cutoff), cutoff / 5);
  }
}

// The words a POSIX shell makes of `line`, by letting /bin/sh read it.
std::vector<std::string> shell_words(const std::string& line) {
  std::string command = "printf '%s\\0' " + line;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  std::vector<std::string> words;
  for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(output.substr(start, end - start));
  return words;
}

std::string line_starting(const std::string& text, std::string_view prefix) {
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) return text.substr(start, end - start);
  }
  return {};
}

TEST(Setup, CommandLinesReachTheClientWordForWordWhateverThePathAndValuesHold) {
  Registration awkward{
      "/opt/it's mine/quill mere", {{"QUILLMERE_UI", "desktop"}, {"NOTE", "a 'b' \"c\" $HOME `x` \\"}}, 900};

  auto generic = line_starting(*setup_text("cli", awkward), "mcp add ");
  EXPECT_EQ(shell_words(generic),
            (std::vector<std::string>{"mcp", "add", "quillmere", "--env", "QUILLMERE_UI=desktop", "--env",
                                      "NOTE=a 'b' \"c\" $HOME `x` \\", "--", "/opt/it's mine/quill mere", "mcp"}));

  auto text = *setup_text("claude-code", awkward);
  auto words = shell_words(line_starting(text, "claude mcp add-json ").substr(std::string_view("claude ").size()));
  ASSERT_EQ(words.size(), 6u) << text;
  EXPECT_EQ((std::vector<std::string>(words.begin(), words.begin() + 5)),
            (std::vector<std::string>{"mcp", "add-json", "--scope", "user", "quillmere"}));
  auto server = json::parse(words[5]).as_object();
  EXPECT_EQ(server.at("type"), "stdio");
  EXPECT_EQ(server.at("command"), "/opt/it's mine/quill mere");
  EXPECT_EQ(server.at("args"), json::array{"mcp"});
  EXPECT_EQ(server.at("env"), (json::object{{"QUILLMERE_UI", "desktop"}, {"NOTE", "a 'b' \"c\" $HOME `x` \\"}}));
  // The server's own time-out, in milliseconds; never the global MCP_TOOL_TIMEOUT, which
  // would cut every other server's calls short of Claude Code's 28-hour default.
  EXPECT_EQ(server.at("timeout"), 900 * 1000);
  for (const char* global : {"MCP_TOOL_TIMEOUT=", "MCP_TOOL_TIMEOUT\": ", "settings.json"})
    EXPECT_EQ(text.find(global), std::string::npos) << global << " in\n" << text;
}

TEST(Setup, TomlStringsEscapeWhatABasicStringMayNotHoldRaw) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/quillmere", R"("/usr/bin/quillmere")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string_view("\x01\x1f\x7f\0", 4), R"("\u0001\u001F\u007F\u0000")"},
      {"café ✓", "\"café ✓\""},
      {"", R"("")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(toml_string(text), expected);
}

TEST(Setup, TomlTablesQuoteKeysThatAreNotBareAndKeepInlineTablesOnOneLine) {
  auto table = toml_table({"mcp_servers", "quill mere"}, {{"command", std::string("/bin/q")},
                                                          {"args", std::vector<std::string>{"mcp", "--x"}},
                                                          {"env", TomlPairs{{"A_1-b", "x"}, {"B.C", "y"}, {"", "z"}}},
                                                          {"empty", TomlPairs{}},
                                                          {"tool_timeout_sec", std::int64_t{900}}});
  EXPECT_EQ(table,
            "[mcp_servers.\"quill mere\"]\n"
            "command = \"/bin/q\"\n"
            "args = [\"mcp\", \"--x\"]\n"
            "env = { A_1-b = \"x\", \"B.C\" = \"y\", \"\" = \"z\" }\n"
            "empty = {}\n"
            "tool_timeout_sec = 900\n");
}

TEST(Setup, HelpAfterSetupListsTheClientsInsteadOfTheGeneralHelp) {
  const std::vector<std::string_view> asking_for_help[] = {
      {"setup", "--help"}, {"setup", "-h"}, {"setup", "codex", "--help"}};
  for (const auto& args : asking_for_help) {
    auto options = parse_options(args);
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->mode, Mode::setup);
    EXPECT_EQ(options->client, "") << "no client: run_setup prints the list";
  }
  for (const auto& [name, about] : setup_clients()) {
    EXPECT_TRUE(setup_text(name, sample()).has_value()) << name;
    EXPECT_EQ(about.find('\n'), std::string_view::npos) << name;
  }
}

}  // namespace

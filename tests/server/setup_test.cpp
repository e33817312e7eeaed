#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/options.hpp"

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

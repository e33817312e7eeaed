// Lines for the person who started the shell go to standard output directly,
// never through the logger, each written whole (one write call per line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shell {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes `text` followed by a newline, as one piece.
  virtual void write_line(std::string_view text) = 0;
};

// Writes to file descriptor 1; retries short writes so a line never comes out torn.
class StdoutLineSink final : public LineSink {
 public:
  void write_line(std::string_view text) override;
};

// Keeps the lines in memory (tests, and callers that want to inspect them).
class CapturingLineSink final : public LineSink {
 public:
  void write_line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// The fixed texts of the lines.
namespace lines {
inline constexpr std::string_view kStarting = "正在啟動 Quillmere 桌面應用程式...";
inline constexpr std::string_view kDetectedWebUrl = "檢測到 Web URL: ";
inline constexpr std::string_view kInitialised = "Quillmere 桌面應用程式初始化完成";
inline constexpr std::string_view kSetWebUrl = "設置 Web URL: ";
inline constexpr std::string_view kSetDesktopMode = "設置桌面模式: ";
}  // namespace lines

}  // namespace quillmere::shell

// The line `quillmere-desktop --check` prints when a window can come up here,
// naming the display it found ("quillmere-desktop: ready on X11"). The shell
// writes it and the server's doctor reads it, so both use these two functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::string_view kShellReadyPrefix = "quillmere-desktop: ready on ";

// The line for `display` ("X11", "Wayland"), without the newline.
inline std::string shell_ready_line(std::string_view display) {
  return std::string(kShellReadyPrefix).append(display);
}

// The display named by the ready line in `output` (the self-check's whole
// output); nothing when no line says ready.
inline std::optional<std::string_view> shell_ready_display(std::string_view output) {
  auto at = output.find(kShellReadyPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + kShellReadyPrefix.size());
  return rest.substr(0, rest.find('\n'));
}

}  // namespace quillmere

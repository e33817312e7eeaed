// The window's life when a feedback server started the shell (--served): the
// server keeps one warm window instead of starting a new shell for every
// question.
//   - Closing the window hides it; the page stays loaded and connected.
//   - A question (the server's "show" line, or the page asking) shows it again.
//   - The shell ends when the server does (its line closes), after
//     QUILLMERE_WINDOW_IDLE hidden without a question, and when the hidden
//     page's web process is gone: the server then starts a fresh window for
//     the next question instead of showing an empty one.
// A shell started by hand, or with QUILLMERE_WINDOW_IDLE=0, lives as it always
// did: closing the window ends it.
//
// WindowLife only decides; the backend carries the steps out and runs the idle
// clock while idle_clock() names a duration.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quillmere::shell {

// How long a hidden window waits for a question before the shell ends: long
// enough to span a working session's pauses, short enough that a forgotten
// window gives its memory back.
inline constexpr std::chrono::milliseconds kDefaultWindowIdle = std::chrono::minutes(30);

struct LifeOptions {
  bool served = false;        // started by a feedback server, which holds the other end of stdin
  bool start_hidden = false;  // started ahead of the first question (prewarmed): hidden until one comes
  std::chrono::milliseconds idle = kDefaultWindowIdle;  // zero: closing the window ends the shell
};

struct LifeChoice {
  LifeOptions options;
  std::string warning;  // a QUILLMERE_WINDOW_IDLE that was not used, and why; empty when all is well
};

// The life asked for by --served, --hidden and QUILLMERE_WINDOW_IDLE (`idle_text`:
// seconds, fractions allowed, 0 for no hidden window; nothing when unset). An
// error for --hidden without --served, which would leave a window nobody can show.
Result<LifeChoice> choose_life(bool served, bool hidden, std::optional<std::string_view> idle_text);

enum class LifeStep {
  stay,  // nothing to do
  show,  // show the window (raised, or marked urgent where focus is refused)
  hide,  // hide the window; its page stays loaded
  quit,  // end the shell
};
std::string_view step_name(LifeStep step);

class WindowLife {
 public:
  explicit WindowLife(LifeOptions options);

  bool shown() const { return shown_; }
  // Whether the idle clock runs now (the window is hidden and may end on its
  // own), and for how long; nothing when it does not.
  std::optional<std::chrono::milliseconds> idle_clock() const;

  // The person or the page closed the window.
  LifeStep close_requested();
  // A question for the window: the server's "show" line, or the page asking to be presented.
  LifeStep show_requested();
  // The server's line closed: the server has ended.
  LifeStep server_gone();
  // The page's web process ended (crashed, or killed for its memory).
  LifeStep web_process_gone();
  // The idle clock ran out.
  LifeStep idle_elapsed();

 private:
  bool keeps_hidden_window() const;

  LifeOptions options_;
  bool shown_;
};

}  // namespace quillmere::shell

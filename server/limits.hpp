// Every bound the server puts on what outside input can make it hold, in one
// place, each with the reason for its value. Pages, local programs and the
// assistant all reach the server; none of them may make it grow without end.
#pragma once

#include <chrono>
#include <cstddef>

namespace quillmere::limits {

using namespace std::chrono_literals;

// --- HTTP ---------------------------------------------------------------

// Browsers send a few kB of headers (cookies for localhost can add some);
// 64 kB leaves ample room and refuses header floods with 431.
inline constexpr std::size_t kHeaderBytes = 64u << 10;
// Settings may carry custom notification sounds (data URLs of a few MB).
inline constexpr std::size_t kSettingsBody = 32u << 20;
// The history document holds many sessions with their replies and images.
inline constexpr std::size_t kHistoryBody = 64u << 20;
// Every other endpoint takes a small JSON record.
inline constexpr std::size_t kSmallBody = 1u << 20;
// A request head must arrive within this time, so a client that sends a byte a
// second (or nothing) cannot hold a connection; a real browser sends its head at once.
inline constexpr auto kHeaderTimeout = 30s;
// A large body (a history save) on a slow machine still arrives well within this.
inline constexpr auto kBodyTimeout = 300s;
// After refusing a request, how long its unread body is drained so the client sees the answer.
inline constexpr auto kLingerTimeout = 5s;

// --- connections ----------------------------------------------------------

// Open connections at once (HTTP and WebSocket). A person has a page or two,
// each with a socket and a handful of parallel requests; 256 is far above
// that and far below the default limit of 1024 open files.
inline constexpr std::size_t kMaxConnections = 256;
// After a failed accept (usually: out of file descriptors) wait this long
// before the next one, rather than spinning on the same error.
inline constexpr auto kAcceptRetryDelay = 100ms;

// --- WebSocket -------------------------------------------------------------

// Ten 20 MB images travel base64-encoded (4/3 larger) in one reply message.
inline constexpr std::size_t kWebSocketMessage = 320u << 20;
// Bytes queued for one page before its command output stops being read and
// its requests stop being read: a few MB is seconds of terminal output for a
// browser, and a page that stops reading cannot make the server grow.
inline constexpr std::size_t kWebSocketWriteQueue = 4u << 20;
// A page that has sent nothing (not even a pong to our pings) for this long is
// gone (a sleeping laptop, a pulled cable): its connection is closed.
inline constexpr auto kWebSocketIdle = 90s;
// A write to a page that makes no progress for this long means the page is
// gone without closing (the idle check only watches what the page sends).
inline constexpr auto kWebSocketWriteStall = 120s;
// The upgrade handshake of a real browser completes at once.
inline constexpr auto kWebSocketHandshake = 30s;
// On closing, what the page still sends is read and dropped so the close frame
// reaches it (closing on unread data resets the connection and loses it): up to
// one refused message over the limit, for as long as a slow machine takes to send it.
inline constexpr std::size_t kWebSocketTeardownBytes = 2 * kWebSocketMessage;
inline constexpr auto kWebSocketTeardown = 30s;

// --- commands --------------------------------------------------------------

// Commands a page may run at once: enough for a build beside a watcher.
inline constexpr std::size_t kMaxRunningCommands = 4;
// How long one command may run before its process group is killed (the
// QUILLMERE_COMMAND_TIMEOUT setting overrides it).
inline constexpr auto kCommandTimeout = 10min;
// After the shell exits, how long its output pipe may stay open (held by
// something it left running) before the rest of its group is stopped.
inline constexpr auto kCommandDrainGrace = 500ms;
// One read of a command's output: a terminal's worth, so a page sees output
// as it comes without a frame per byte.
inline constexpr std::size_t kCommandReadChunk = 16u << 10;

// --- MCP over stdio --------------------------------------------------------

// One JSON-RPC line from the assistant: tool calls carry a summary of a few
// kB; 16 MB refuses a runaway line before it exhausts memory.
inline constexpr std::size_t kMcpLine = 16u << 20;

}  // namespace quillmere::limits

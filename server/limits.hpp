// Every bound the server puts on what outside input can make it hold, in one
// place, each with the reason for its value. Pages, local programs and the
// assistant all reach the server; none of them may make it grow without end.
// Bounds that must agree are derived from one another here, not retyped.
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
// The log-level document is one small number.
inline constexpr std::size_t kLogLevelBody = 4096;
// A request head must arrive within this time, so a client that sends a byte a
// second (or nothing) cannot hold a connection; a real browser sends its head at once.
inline constexpr auto kHeaderTimeout = 30s;
// A large body (a history save) on a slow machine still arrives well within this.
inline constexpr auto kBodyTimeout = 300s;
// An answer larger than this is given kBodyTimeout to leave; smaller ones go
// out under the time limit of their request (resetting the timer costs time).
inline constexpr std::size_t kLargeAnswer = 256u << 10;
// A connection's read buffer: a request head and one read (Beast reads up to
// 64 kB at a time) past it. A chunk-size line of a chunked body must fit in it
// too, so a line that never ends is refused instead of filling memory.
inline constexpr std::size_t kReadAhead = 64u << 10;
// A refused request body at least this large is handed back to the system at
// once, not at the runtime's next trim (http_session.cpp says why).
inline constexpr std::size_t kTrimAfterRefusedBody = 1u << 20;
// After refusing a request, how long its unread body is drained so the client sees the answer.
inline constexpr auto kLingerTimeout = 5s;
// One read of that drained body.
inline constexpr std::size_t kLingerChunk = 64u << 10;
// Events waiting to be written on one event stream (an MCP call's progress and
// its result): one every progress interval, so a client that lets this many
// pile up has stopped reading and is cut off.
inline constexpr std::size_t kStreamEvents = 64;

// --- connections ----------------------------------------------------------

// Open connections at once (HTTP and WebSocket). A person has a page or two,
// each with a socket and a handful of parallel requests; 256 is far above
// that and far below the default limit of 1024 open files.
inline constexpr std::size_t kMaxConnections = 256;
// After a failed accept (usually: out of file descriptors) wait this long
// before the next one, rather than spinning on the same error.
inline constexpr auto kAcceptRetryDelay = 100ms;
// When the port is taken, the ports after it tried: one per assistant running
// at once, far more than anyone runs.
inline constexpr int kPortsTried = 100;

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
// One read of that dropped data: large enough to empty a socket's buffer in a few reads.
inline constexpr std::size_t kWebSocketTeardownChunk = 64u << 10;
// A page's read buffer grows to its largest message (an image reply); above this
// it is given back after the message, so an idle page does not hold hundreds of MB.
inline constexpr std::size_t kWebSocketBufferKept = 1u << 20;
// How often connected pages are pinged (QUILLMERE_PING_INTERVAL overrides it):
// well inside kWebSocketIdle, so a live page always answers in time.
inline constexpr auto kPingInterval = 30s;
static_assert(kPingInterval < kWebSocketIdle, "a live page must be pinged before it counts as gone");

// --- replies -----------------------------------------------------------------

// Images in one reply: as many as the page lets a person attach.
inline constexpr std::size_t kReplyImages = 10;
// A reply sent as binary frames carries the images' own bytes; the same reply
// as one JSON message carries them base64-encoded (4 characters per 3 bytes)
// within kWebSocketMessage. Both ways take the same replies.
inline constexpr std::size_t kBinaryReplyBytes = kWebSocketMessage / 4 * 3;
static_assert(kBinaryReplyBytes == 240u << 20);
// The JSON header in front of each binary part (its reply id, index and range).
inline constexpr std::size_t kBinaryPartHeader = 1024;
// A reply id is a page-made token (a UUID is 36 characters).
inline constexpr std::size_t kReplyIdBytes = 64;
// Delivered reply ids remembered, so a page that sends a reply again after a
// lost connection gets it acknowledged, not submitted twice: far more replies
// than a page re-sends at once.
inline constexpr std::size_t kRememberedReplies = 32;

// --- drafts (unsent replies) -------------------------------------------------

// A stored draft file; bigger ones are refused on save and set aside on load.
// The page keeps images with a draft only up to 12 MiB of base64 (reply-draft.js),
// leaving the rest of this for the text and the JSON around it.
inline constexpr std::size_t kDraftBytes = 16u << 20;
// A POST /api/draft body: a whole draft plus room for the JSON around it.
inline constexpr std::size_t kDraftBody = kDraftBytes + (64u << 10);
// A project is named by its folder's path; PATH_MAX is 4096 on Linux.
inline constexpr std::size_t kDraftProjectBytes = 4096;
// A draft keeps the images of one reply.
inline constexpr std::size_t kDraftImages = kReplyImages;
// Names of images left out of a saved draft (too big to keep), shown in the notice.
inline constexpr std::size_t kDraftOmittedNames = 50;

// --- sessions and history ----------------------------------------------------

// Ended sessions the server keeps in memory for the history panel; the stored
// history keeps fewer, so this is never what a person sees cut.
inline constexpr std::size_t kFinishedSessions = 50;
// Sessions kept in the stored history (the page shows the same number).
inline constexpr std::size_t kHistoryKept = 10;
static_assert(kHistoryKept <= kFinishedSessions);
// Replies the person sent while no call waited, kept until the assistant's next
// call for that project takes them: one per project someone is answering, and
// each may carry tens of MB of images, so only a few.
inline constexpr std::size_t kUnclaimedReplies = 8;
// How long a kept reply waits for its question's next call (across restarts)
// before it is dropped, with a note in the history that it went unread.
inline constexpr auto kKeptReplyLifetime = std::chrono::seconds(24h);
// The largest kept reply file read back: a reply's images and their text.
inline constexpr std::size_t kKeptReplyFile = kWebSocketMessage + (1u << 20);

// The person's saved prompts the client's view offers beside its reply box,
// the most recently used first: a row of buttons, not the whole library.
inline constexpr std::size_t kViewPrompts = 12;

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

// --- helper programs (the doctor's checks) -------------------------------------

// What is read of a helper program's output (ldd, fc-list, dbus-send): their
// answers are a few kB.
inline constexpr std::size_t kProgramOutput = 1u << 20;
// ldd and fc-list answer at once; this covers a cold disk on a slow machine.
inline constexpr auto kHelperTimeout = 20s;
// A session bus answers at once; a hung one must not hold the checks.
inline constexpr auto kBusQueryTimeout = 10s;
// `quillmere-desktop --check` gives up by itself after 20 s; twice that leaves
// it time to say why.
inline constexpr auto kShellCheckTimeout = 40s;
// An assistant's settings file the doctor reads for quillmere's registration.
// ~/.claude.json keeps each project's history too and grows to tens of MB;
// a file past this is reported as too large rather than read.
inline constexpr std::size_t kClientSettingsFile = 64u << 20;

// --- windows ---------------------------------------------------------------

// How long a started window may take to connect before the next way up is
// tried: the desktop shell on a slow machine connects within seconds.
inline constexpr auto kWindowConnectWait = 30s;
// After a window's process ended, how long its page may still count as
// connected (its socket not yet seen closed): a question then brings up a new
// window instead of trusting that page.
inline constexpr auto kWindowGoneGrace = 2s;

// --- MCP over stdio --------------------------------------------------------

// One JSON-RPC line from the assistant: tool calls carry a summary of a few
// kB; 16 MB refuses a runaway line before it exhausts memory.
inline constexpr std::size_t kMcpLine = 16u << 20;
// How long a question waits for its reply when the call names no time-out.
inline constexpr auto kFeedbackTimeout = 10min;
// The longest time-out a call may ask for: a week.
inline constexpr auto kMaxFeedbackTimeout = 7 * 24h;
// Progress notifications while a question waits (QUILLMERE_PROGRESS_INTERVAL
// overrides it): clients that reset their time-out on progress never time out.
inline constexpr auto kProgressInterval = 30s;
// The shortest client deadline (QUILLMERE_CLIENT_DEADLINE, --deadline) taken:
// the early answer goes out a margin before it, and a shorter one leaves no
// time to ask anything.
inline constexpr auto kMinClientDeadline = 2s;
// How far before the client's deadline the "still waiting" answer goes out: a
// tenth of the deadline, at least a second (the answer must cross a pipe and
// the client's own event loop) and at most five.
inline constexpr auto kDeadlineMarginMin = 1s;
inline constexpr auto kDeadlineMarginMax = 5s;
// A form declined or closed sooner than this after it went out was closed by
// no person (a headless client answers forms at once): the question stays open.
inline constexpr auto kFastestFormAnswer = std::chrono::milliseconds(1s);
static_assert(kDeadlineMarginMin < kMinClientDeadline);
// Tasks kept (working and finished until their time to live runs out). Each
// is a question someone asked; finished ones hold their reply until the client
// fetches it. A thousand is far more than anyone asks within a time to live,
// and keeps `tasks/get` a map lookup however hard a client polls.
inline constexpr std::size_t kTasksKept = 1000;
// The longest id a task may keep when it is made again on a new server (ours
// are 36 characters; a longer one did not come from a server of ours).
inline constexpr std::size_t kTaskIdLength = 128;
// The longest time to live a task gets (longer asks are shortened to it): the
// longest question plus a day to fetch its answer.
inline constexpr auto kMaxTaskTtl = std::chrono::duration_cast<std::chrono::milliseconds>(kMaxFeedbackTimeout + 24h);
// A task's time to live when the client names none: its question's time-out
// plus this, to fetch the answer.
inline constexpr auto kTaskResultGrace = std::chrono::milliseconds(1h);
// How often clients are asked to poll a task: a person's reply is not awaited
// to the millisecond, and a second keeps polling cheap.
inline constexpr auto kTaskPollInterval = std::chrono::milliseconds(1s);
// How long a 2026-07-28 client may cache what `server/discover` and
// `tools/list` said: they change only with a new version of the program.
inline constexpr auto kDiscoveryCacheTime = std::chrono::milliseconds(1h);
// Tasks in one `tasks/list` page.
inline constexpr std::size_t kTasksListPage = 100;
// On exit, how long what is left for stdout may take to be written; a client
// that stopped reading does not keep the server from ending.
inline constexpr auto kStdoutFlush = 5s;

// --- MCP over HTTP (the MCP port) --------------------------------------------

// One JSON-RPC message in a POST to /mcp: the same bound as a stdio line.
inline constexpr std::size_t kMcpHttpBody = kMcpLine;
// MCP sessions kept on the MCP port. Each holds a server with its tasks; clients
// often start a new session without ending the old one (a restarted assistant),
// so the least recently used idle one makes room. A busy one (a call waiting,
// a stream waiting to be resumed, a working task) is never ended for that: when
// every session is busy, a new one is refused. A few assistants on a few
// machines use a handful; 32 leaves room without letting them pile up.
inline constexpr std::size_t kMcpHttpSessions = 32;
// When every session is busy, how long a client is asked to wait before it
// opens one again (Retry-After): sessions free up as people answer, in minutes,
// so asking twice a minute finds room soon without hammering the port.
inline constexpr auto kMcpSessionRetry = 30s;
// A 2025-11-25 client whose call's event stream drops (a cut tunnel) resumes it
// with a GET naming the last event it got. How long it is asked to wait first:
// long enough for a restarted `ssh -R`, short beside a person's reply.
inline constexpr auto kEventStreamRetry = std::chrono::milliseconds(3s);
// How long a stream is kept for resuming after its connection dropped, or after
// its result went out (a result written into a dying connection may never have
// arrived): the client's retries fit many times over. A reply the person sends
// meanwhile is not held here but kept by the registry (kUnclaimedReplies).
inline constexpr auto kResumeWindow = 10min;
// Events one stream keeps for replay: progress comes every interval and each
// supersedes the one before, so only the newest are kept; the result is never dropped.
inline constexpr std::size_t kReplayEvents = 16;
// Resumable streams one MCP session keeps: one per call in flight plus the
// recently ended; beyond it the oldest is forgotten (a result may be tens of MB).
inline constexpr std::size_t kResumableStreams = 8;

// --- assistants joining the running server -----------------------------------

// Assistants joined at once: one per running `quillmere mcp`; people run a few,
// parallel agents a few dozen.
inline constexpr std::size_t kJoinedAssistants = 64;
// Messages waiting to go to one joined assistant: answers and progress of its
// few calls. A `quillmere mcp` that stops reading fills it and is cut off.
inline constexpr std::size_t kJoinedQueue = 256;
// One message from the server to a joined assistant: a reply with its images
// as base64 within the WebSocket bound, plus the summary and the envelope.
inline constexpr std::size_t kJoinedAnswer = kWebSocketMessage + kMcpLine;
// Requests a joined `quillmere mcp` keeps to send again when its server goes
// away: an assistant has a few open at a time.
inline constexpr std::size_t kRelayedRequests = 256;
// Tasks a joined `quillmere mcp` keeps track of, to make the working ones again
// on the next server when its server goes away and to name the ended ones: as
// many as one server keeps for a client.
inline constexpr std::size_t kRelayedTasks = kTasksKept;
// The longest answer the relay reads for a task's id or state: a task record is
// a few hundred bytes; anything longer carries the task's result.
inline constexpr std::size_t kRelayedTaskAnswer = 64u << 10;
// How long a new `quillmere mcp` waits for a server that holds the lock but
// has not written its file yet (it is starting), before serving alone.
inline constexpr auto kJoinWait = 5s;
// How long the running server's /health may take to answer a joining one.
inline constexpr auto kHealthWait = std::chrono::milliseconds(1500);
// Between two looks for the running server while it starts or changes.
inline constexpr auto kJoinRetry = std::chrono::milliseconds(100);

// How long a question asked by a client that shows our view may go unread by
// that view before a window comes up anyway (the host declared views but did
// not show ours), so no question waits unseen. QUILLMERE_VIEW_WAIT overrides.
inline constexpr auto kViewWait = 5s;

// --- shutting down -----------------------------------------------------------

// After the goodbye to the pages, the moment their last frames get to leave
// before the loop stops.
inline constexpr auto kGoodbyeGrace = 200ms;

}  // namespace quillmere::limits

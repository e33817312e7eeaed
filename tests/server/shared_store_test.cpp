// Several servers on one data folder: each test gives every "process" its own
// writer and store over the same files (or forks real processes).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "store/document_store.hpp"
#include "store/document_writer.hpp"
#include "store/history_rules.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace quillmere::store;

namespace {

// Every record time is an offset in seconds from this fixed moment, and it is also handed to the
// merge policy as the current time, so what counts as old never depends on the real clock.
constexpr double kNow = 1'800'000'000;

struct Folder {
  Folder() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quillmere-shared-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// One server's view of a file: its own writer thread and store.
struct Server {
  // The last argument runs a posted job at once on the thread that posts it, so the tests need no
  // event loop.
  Server(const fs::path& file, json::value defaults)
      : store(file, 1 << 20, std::move(defaults), writer, [](std::function<void()> job) { job(); }) {
    // Only a history has "sessions" in its defaults, so settings files go without the shape check.
    // The check is set before load() so that the very first read is already held to it.
    if (store.document().as_object().contains("sessions")) store.set_check(history::check_shape);
    EXPECT_TRUE(store.load().ok());
  }
  // Saves and waits until the file is written.
  void save(json::value document, DocumentStore::Merge merge = {}) {
    // ASSERT_TRUE returns from this function only: after a refused save the calling test still
    // goes on.
    ASSERT_TRUE(store.replace(std::move(document), nullptr, std::move(merge)).ok());
    // Without the flush the bytes could still be waiting in the writer when the other Server reads
    // the file.
    writer.flush();
  }
  // Declared before the store, which is constructed with a reference to it: members are built in
  // this order and destroyed in reverse, so the writer outlives the store.
  DocumentWriter writer;
  DocumentStore store;
};

// A completed round that began ten seconds before its save: record("a1", kNow - 30) has created_at
// kNow - 40. The summary is set only for a non-empty note, which lets a test tell two copies of
// one id apart.
json::value record(const std::string& id, double saved_at, const std::string& note = "") {
  json::object r{{"session_id", id}, {"status", "completed"}, {"created_at", saved_at - 10}, {"saved_at", saved_at}};
  if (!note.empty()) r["summary"] = note;
  return r;
}

// An empty list gives a valid history without records. The tests use that both as the defaults of
// a store and as an empty save.
json::value history_of(std::initializer_list<json::value> records) {
  json::array list(records.begin(), records.end());
  return json::object{{"sessions", std::move(list)}, {"lastCleanup", kNow}};
}

// A set forgets order and repeats, so checks through it say only which records were kept; the
// order has its own test below.
std::set<std::string> ids(const json::value& document) {
  std::set<std::string> out;
  for (const auto& r : document.at("sessions").as_array()) out.insert(std::string(r.at("session_id").as_string()));
  return out;
}

// Builds the function a store calls to combine the history already stored with the one being
// saved. The policy is captured by value because the function outlives this call. With clear set,
// an empty save wipes the history instead of leaving it as it was.
DocumentStore::Merge history_merge(bool clear = false, double now = kNow) {
  history::Policy policy;
  policy.now = now;
  policy.clear = clear;
  return [policy](const json::value& stored, const json::value& incoming) {
    return history::merge(stored, incoming, policy);
  };
}

TEST(SharedStore, AReadNeverServesACopyOlderThanTheFile) {
  Folder folder;
  Server a(folder.path / "settings.json", json::object{});
  Server b(folder.path / "settings.json", json::object{});
  a.save(json::object{{"language", "en"}});
  // B loaded its copy before A saved, so the right answer can only come from reading the file
  // again.
  EXPECT_EQ(b.store.document().at("language"), "en");
  b.save(json::object{{"language", "zh-CN"}});
  EXPECT_EQ(a.store.text(), R"({"language":"zh-CN"})");
}

// Reads look at the file only when the folder's watch saw it touched: every
// way of touching it is seen, and so is a folder the watch lost.
TEST(SharedStore, AFileChangedByHandRemovedOrInAReplacedFolderIsSeenOnTheNextRead) {
  Folder folder;
  auto file = folder.path / "settings.json";
  Server a(file, json::object{});
  a.save(json::object{{"language", "en"}});
  EXPECT_EQ(a.store.document().at("language"), "en");

  // Opening for both reading and writing keeps the file from being truncated, and "zh" is as long
  // as "en", so neither the size nor the name gives the change away. The temporary stream closes
  // at the end of the statement, before the read.
  std::ofstream(file, std::ios::in | std::ios::out) << R"({"language":"zh"})";  // in place, same size
  EXPECT_EQ(a.store.document().at("language"), "zh") << "an edit in place";

  std::ofstream(folder.path / "other.json") << "{}";
  EXPECT_EQ(a.store.text(), R"({"language":"zh"})") << "another file in the folder changes nothing";

  fs::remove(file);
  EXPECT_EQ(a.store.document(), json::object{}) << "a removed file leaves the defaults";

  // The new folder has the same path but is a different directory, so a watch tied to the old one
  // would hear nothing of what follows.
  fs::remove_all(folder.path);
  fs::create_directory(folder.path);
  std::ofstream(file) << R"({"language":"zh-CN"})";
  EXPECT_EQ(a.store.document().at("language"), "zh-CN") << "a folder replaced under the watch";
  // A second edit shows that the new folder is really being followed, and was not just read once
  // when the old one vanished.
  std::ofstream(file) << R"({"language":"en"})";
  EXPECT_EQ(a.store.document().at("language"), "en") << "and every change after it";
}

TEST(SharedStore, HistorySavesFromTwoServersKeepEachOthersRecords) {
  Folder folder;
  auto file = folder.path / "history.json";
  Server a(file, history_of({}));
  Server b(file, history_of({}));
  a.save(history_of({record("a1", kNow - 30)}), history_merge());
  // B posts only its own record. That a1 survives is the work of the merge with what the file
  // holds at this moment.
  b.save(history_of({record("b1", kNow - 20)}), history_merge());
  a.save(history_of({record("a1", kNow - 30), record("a2", kNow - 10)}), history_merge());
  EXPECT_EQ(ids(a.store.document()), (std::set<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(ids(b.store.document()), (std::set<std::string>{"a1", "a2", "b1"}));

  // A stale copy of a record does not overwrite the newer save of it.
  b.save(history_of({record("a2", kNow - 5, "newer")}), history_merge());
  // A saves last, but its a2 carries the save time kNow - 10 against kNow - 5 in B's copy. The
  // times inside the records must decide, not the order in which the saves arrive.
  a.save(history_of({record("a2", kNow - 10, "stale")}), history_merge());
  const json::array& kept = a.store.document().at("sessions").as_array();
  auto a2 = std::find_if(kept.begin(), kept.end(), [](const json::value& r) { return r.at("session_id") == "a2"; });
  // An ASSERT, because the next line dereferences the iterator.
  ASSERT_NE(a2, kept.end()) << "a2 is kept";
  EXPECT_EQ(a2->at("summary"), "newer");
}

TEST(SharedStore, AClearThroughOneServerClearsForBothAndStaleCopiesStayCleared) {
  Folder folder;
  auto file = folder.path / "history.json";
  Server a(file, history_of({}));
  Server b(file, history_of({}));
  a.save(history_of({record("a1", kNow - 30)}), history_merge());
  b.save(history_of({record("b1", kNow - 20)}), history_merge());
  // The same empty document without the flag would remove nothing; see the last case of
  // RulesOfTheMergedHistory.
  a.save(history_of({}), history_merge(true));
  EXPECT_TRUE(ids(b.store.document()).empty());
  // A page of B that still holds the old records saves them again: they stay gone,
  // while a record saved after the clear is kept.
  b.save(history_of({record("b1", kNow - 20), record("b2", kNow + 15)}), history_merge(false, kNow + 16));
  // The clear was made at kNow. b1, saved at kNow - 20, lies before it and is dropped; b2, saved
  // at kNow + 15, lies after it and stays. The second merge runs with kNow + 16 as its time so
  // that b2 is not ahead of the clock.
  EXPECT_EQ(ids(a.store.document()), (std::set<std::string>{"b2"}));
}

// Calls the merge directly, without stores or files, so a failure here points at the rules
// themselves.
TEST(SharedStore, RulesOfTheMergedHistory) {
  history::Policy policy;
  policy.now = kNow;
  struct Case {
    const char* what;
    json::value stored, incoming;
    std::set<std::string> kept;
  };
  json::array eleven;
  // r0 is the oldest at kNow - 100 and r10 the newest at kNow - 90. Eleven records are one more
  // than the ten that are kept, so exactly r0 has to go.
  for (int i = 0; i < 11; ++i) eleven.push_back(record("r" + std::to_string(i), kNow - 100 + i));
  // In the first case "old" is stored and "old2" is incoming, which shows that age is judged on
  // both sides; 73 and 71 hours lie just either side of the 72-hour limit.
  const std::vector<Case> cases = {
      {"retention drops what is older than 72 hours on either side",
       history_of({record("old", kNow - 73 * 3600), record("young", kNow - 71 * 3600)}),
       history_of({record("old2", kNow - 80 * 3600)}),
       {"young"}},
      {"only the newest ten are kept",
       history_of({}),
       json::object{{"sessions", eleven}},
       {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"}},
      {"an empty save without a clear keeps everything", history_of({record("x", kNow - 1)}), history_of({}), {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(history::merge(c.stored, c.incoming, policy)), c.kept) << c.what;
  }
}

// Times are whole seconds, so rounds answered quickly share them: the order
// must still be newest first, and the same on every server.
TEST(SharedStore, NewestFirstWhenRecordsShareTheirSecond) {
  history::Policy policy;
  policy.now = kNow;
  // Unlike record(), this sets each time separately, so a case can make any of them equal.
  auto at = [](const char* id, double created, double completed, double saved) {
    return json::value(json::object{{"session_id", id},
                                    {"status", "completed"},
                                    {"created_at", created},
                                    {"completed_at", completed},
                                    {"saved_at", saved}});
  };
  auto order = [](const json::value& document) {
    std::vector<std::string> out;
    for (const auto& r : document.at("sessions").as_array()) out.emplace_back(r.at("session_id").as_string());
    return out;
  };
  // Recent enough, with few enough records in each case, that neither the age limit nor the limit
  // of ten removes one and only the order is tested.
  const double t = kNow - 100;
  struct Case {
    const char* what;
    json::value stored, incoming;
    std::vector<std::string> order;
  };
  // Each case makes one more time equal, so the next rule has to decide: created_at, then
  // completed_at, then saved_at, then position. In the first case "old" is answered and saved at t
  // + 5, yet "new" wins because it began at t + 1. In the last, the stored order r1, r2 gives way
  // to the posted r3, r2, r1.
  const std::vector<Case> cases = {
      {"the later beginning first, whatever the order posted",
       history_of({}),
       history_of({at("old", t, t + 5, t + 5), at("new", t + 1, t + 1, t + 1)}),
       {"new", "old"}},
      {"begun in the same second: the later answer first",
       history_of({}),
       history_of({at("answered-first", t, t, t), at("answered-later", t, t + 1, t + 1)}),
       {"answered-later", "answered-first"}},
      {"begun and answered in the same second: the later save first",
       history_of({}),
       history_of({at("saved-first", t, t, t), at("saved-later", t, t, t + 1)}),
       {"saved-later", "saved-first"}},
      {"equal in every time: the page's own order, newest first, before what was stored",
       history_of({at("r1", t, t, t), at("r2", t, t, t)}),
       history_of({at("r3", t, t, t), at("r2", t, t, t), at("r1", t, t, t)}),
       {"r3", "r2", "r1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(history::merge(c.stored, c.incoming, policy)), c.order) << c.what;
  }
}

TEST(SharedStore, AHistoryFileOfTheWrongShapeIsKeptAsideAndTheHistoryStartsEmpty) {
  // The first two texts parse as objects, so only the shape check can refuse them: one has a
  // string for its list, the other a record without a session_id. The third is cut off, and the
  // fourth is valid JSON but not an object.
  for (const char* bad : {R"({"sessions":"nope"})", R"({"sessions":[{"status":"x"}]})", "{\"sessions\":[", "[]"}) {
    Folder folder;
    auto file = folder.path / "history.json";
    std::ofstream(file) << bad;
    DocumentWriter writer;
    // Built by hand because Server expects its load to succeed.
    DocumentStore store(file, 1 << 20, history_of({}), writer, [](std::function<void()> job) { job(); });
    store.set_check(history::check_shape);
    EXPECT_FALSE(store.load().ok()) << bad << " is reported";
    EXPECT_TRUE(store.document().at("sessions").as_array().empty()) << bad;
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
      aside += entry.path().filename().string().find(".corrupt-") != std::string::npos;
    }
    EXPECT_EQ(aside, 1) << bad;
    // The first load moved the bad file away, so this one finds no file at all, which is not an
    // error.
    EXPECT_TRUE(store.load().ok()) << "reported once: the next load finds nothing wrong";
  }
}

// Real processes saving at the same moment: every record survives and the file
// always parses.
TEST(SharedStore, ConcurrentProcessesLoseNoRecordAndLeaveNoTornFile) {
  Folder folder;
  auto file = folder.path / "doc.json";
  // Keeps the keys of both sides. Each save uses a key of its own, such as "p2-7", so a key absent
  // at the end means that one process overwrote the save of another.
  auto union_merge = [](const json::value& stored, const json::value& incoming) {
    json::object merged = stored.as_object();
    for (const auto& [key, value] : incoming.as_object()) merged[key] = value;
    return json::value(merged);
  };
  constexpr int kProcesses = 4;
  constexpr int kSaves = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The writer and store are created after the fork, inside the child, because only the forking
    // thread exists in a child process.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      {
        // The inner block destroys the store and the writer before _exit, which itself runs no
        // destructors and also keeps the child out of the remaining tests.
        DocumentWriter writer;
        DocumentStore store(file, 1 << 20, json::object{}, writer, [](std::function<void()>) {});
        static_cast<void>(store.load());  // a fresh file: nothing to report
        for (int i = 0; i < kSaves; ++i) {
          static_cast<void>(store.replace(json::object{{"p" + std::to_string(p) + "-" + std::to_string(i), i}}, nullptr,
                                          union_merge));
          writer.flush();
          // Reads the file directly rather than through the store, so a half-written file cannot
          // be hidden by a copy in memory.
          std::ifstream in(file);
          std::string text{std::istreambuf_iterator<char>(in), {}};
          boost::system::error_code ec;
          json::parse(text, ec);
          // A failed expectation in the child would not reach the parent's results; the exit
          // status does.
          if (ec) ::_exit(3);
        }
      }
      ::_exit(0);
    }
    // The children are waited for only after all have been started. Waiting inside the loop would
    // run them one after another, with nothing concurrent left to test.
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process saw a torn file or crashed";
  }
  std::ifstream in(file);
  auto document = json::parse(std::string{std::istreambuf_iterator<char>(in), {}}).as_object();
  // Four processes with 15 saves each must leave 60 keys.
  EXPECT_EQ(document.size(), static_cast<std::size_t>(kProcesses * kSaves));
}

}  // namespace

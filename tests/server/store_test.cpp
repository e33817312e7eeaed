#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "limits.hpp"
#include "store/atomic_file.hpp"
#include "store/document_store.hpp"
#include "store/document_writer.hpp"
#include "store/kept_replies.hpp"
#include "store/person_settings.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace quillmere::store;

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quillmere-store-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> corrupt_copies(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// Runs posted completions at once, as if on the I/O thread.
DocumentStore::Post inline_post() {
  return [](std::function<void()> job) { job(); };
}

TEST(AtomicFile, WritesAndReplacesWholeFiles) {
  TempDir dir;
  auto file = dir.path() / "nested" / "doc.json";
  EXPECT_TRUE(write_atomically(file, R"({"a":1})"));
  EXPECT_TRUE(write_atomically(file, R"({"a":2})"));
  EXPECT_EQ(read_file(file), R"({"a":2})");
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "doc.json") << "no temporary file is left behind";
  }
}

// Another server renames a new, longer document into place while this one reads:
// the read must see one whole document, never a good file cut short and set aside.
TEST(AtomicFile, AReadRacingARenameSeesOneWholeDocument) {
  TempDir dir;
  auto file = dir.path() / "doc.json";
  const std::string small = R"({"n":"x"})";
  const std::string large = R"({"n":")" + std::string(4096, 'y') + R"("})";
  ASSERT_TRUE(write_atomically(file, small));
  std::atomic<bool> stop = false;
  std::thread saver([&] {
    for (int i = 0; !stop; ++i) {
      auto temp = dir.path() / "doc.json.next";
      std::ofstream(temp, std::ios::binary) << (i % 2 ? small : large);
      fs::rename(temp, file);
    }
  });
  int reads = 0;
  std::string failure;
  for (; reads < 10000 && failure.empty(); ++reads) {
    auto loaded = load_document(file, 1 << 20);
    if (!loaded)
      failure = loaded.error().message;
    else if (!*loaded)
      failure = "the file was missing";
  }
  stop = true;
  saver.join();
  EXPECT_EQ(failure, "") << "after " << reads << " reads";
  EXPECT_TRUE(corrupt_copies(dir.path()).empty());
}

TEST(AtomicFile, UnusableFilesAreKeptAsideAndNothingIsReturned) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t limit;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"good", R"({"layoutMode":"combined-vertical"})", 1024, true},
      {"truncated", R"({"layoutMode":"comb)", 1024, false},
      {"empty", "", 1024, false},
      {"binary junk", std::string("\x00\x01\x02", 3), 1024, false},
      {"over the limit", R"({"a":"0123456789"})", 8, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "settings.json";
    std::ofstream(file, std::ios::binary) << c.content;
    auto loaded = load_document(file, c.limit);
    EXPECT_EQ(loaded && loaded->has_value(), c.usable) << c.name;
    if (c.usable) continue;
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_NE(loaded.error().message.find("the file is kept as"), std::string::npos) << loaded.error().message;
    EXPECT_FALSE(fs::exists(file)) << c.name;
    auto aside = corrupt_copies(dir.path());
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(read_file(aside[0]), c.content) << c.name << ": the bytes are kept unchanged";
  }
}

TEST(DocumentStore, WrongKindOfDocumentFallsBackToDefaultsAndKeepsTheFile) {
  TempDir dir;
  DocumentWriter writer;
  std::ofstream(dir.path() / "history.json") << "[1,2,3]";
  DocumentStore store(dir.path() / "history.json", 1024, json::object{{"sessions", json::array{}}}, writer,
                      inline_post());
  EXPECT_FALSE(store.load().ok());
  EXPECT_EQ(store.document(), (json::object{{"sessions", json::array{}}}));
  EXPECT_EQ(corrupt_copies(dir.path()).size(), 1u);
}

TEST(DocumentStore, SavesInTheBackgroundAndRefusesOversizedDocuments) {
  TempDir dir;
  DocumentWriter writer;
  auto file = dir.path() / "settings.json";
  DocumentStore store(file, 64, json::object{}, writer, inline_post());
  EXPECT_TRUE(store.load().ok());

  std::string outcome = "not called";
  EXPECT_TRUE(store
                  .replace(json::object{{"language", "en"}},
                           [&](quillmere::Result<> written) { outcome = written ? "" : written.error().message; })
                  .ok());
  EXPECT_EQ(store.document().at("language"), "en") << "readers see the new record at once";
  writer.flush();
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(json::parse(read_file(file)), (json::object{{"language", "en"}}));

  auto refused = store.replace(json::object{{"big", std::string(100, 'x')}}, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("over the limit"), std::string::npos);
  EXPECT_EQ(store.document().at("language"), "en") << "a refused document changes nothing";
  EXPECT_EQ(json::parse(read_file(file)), (json::object{{"language", "en"}}));
}

TEST(DocumentWriter, ReportsFailuresToEveryWaiter) {
  DocumentWriter writer;
  std::vector<quillmere::Result<>> outcomes;
  std::mutex mutex;
  auto bytes = std::make_shared<const std::string>("{}");
  for (int i = 0; i < 3; ++i) {
    writer.write("/proc/quillmere-cannot-write-here/doc.json", bytes, [&](const quillmere::Result<>& written) {
      std::lock_guard lock(mutex);
      outcomes.push_back(written);
    });
  }
  writer.flush();
  ASSERT_FALSE(outcomes.empty());
  for (const auto& written : outcomes) {
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("/proc/quillmere-cannot-write-here"), std::string::npos)
        << written.error().message;
  }
}

// A process killed at any moment of a save leaves either the old or the new
// document, never a torn one.
TEST(AtomicFile, SurvivesAKillInTheMiddleOfASave) {
  TempDir dir;
  auto file = dir.path() / "session-history.json";
  const std::string old_doc = json::serialize(json::object{{"version", 0}, {"pad", std::string(1 << 20, 'a')}});
  ASSERT_TRUE(write_atomically(file, old_doc));
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i) {
        (void)write_atomically(file, json::serialize(json::object{{"version", i}, {"pad", std::string(1 << 20, 'b')}}));
      }
    }
    ::usleep(20000 + round * 7000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = load_document(file, 8u << 20);
    ASSERT_TRUE(loaded && *loaded) << "round " << round << ": " << (loaded ? "absent" : loaded.error().message);
    const auto& pad = loaded.value()->at("pad").as_string();
    EXPECT_EQ(pad.size(), 1u << 20);
    // The killed writer's temporary file is cleaned up on the next start.
    remove_stale_temporaries(file);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename(), "session-history.json") << "round " << round;
    }
  }
}

TEST(AtomicFile, KeepsTemporariesOfLiveProcesses) {
  TempDir dir;
  auto file = dir.path() / "settings.json";
  auto mine = dir.path() / ("settings.json.tmp-" + std::to_string(::getpid()));
  std::ofstream(mine) << "{";
  std::ofstream(dir.path() / "settings.json.tmp-notapid") << "{";
  EXPECT_EQ(remove_stale_temporaries(file), 0u);
  EXPECT_TRUE(fs::exists(mine));
}

// A kept reply survives the process: written whole, read back as it was, and a
// file that cannot be read is set aside rather than lost or handed out.
TEST(KeptReplies, AReplyWrittenIsReadBackWholeAndABadFileIsSetAside) {
  TempDir dir;
  DocumentWriter writer;
  KeptReplies kept(dir.path() / "kept", writer);
  KeptReplies::Kept reply;
  reply.question.id = "3cf412f7-aaaa-4bbb-8ccc-000000000001";
  reply.question.project_directory = "/p";
  reply.question.summary = "drop the users table?";
  reply.reply.text = "yes, drop it ✓";
  reply.reply.images.push_back(json::object{{"name", "a.png"}, {"type", "image/png"}, {"data", "iVBORw0KGgo="}});
  reply.kept_at = 1000.5;
  kept.save(reply);
  KeptReplies::Kept unsafe = reply;
  unsafe.question.id = "../../settings";
  kept.save(unsafe);  // never a path of its own making
  writer.flush();
  std::ofstream(dir.path() / "kept" / "broken.json") << "{not json";

  auto all = kept.load_all();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].question.id, reply.question.id);
  EXPECT_EQ(all[0].question.summary, "drop the users table?");
  EXPECT_EQ(all[0].reply.text, "yes, drop it ✓");
  EXPECT_EQ(all[0].reply.images, reply.reply.images);
  EXPECT_EQ(all[0].kept_at, 1000.5);
  EXPECT_EQ(corrupt_copies(dir.path() / "kept").size(), 1U) << "the unreadable file is kept aside";
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));

  kept.remove(reply.question.id);
  writer.flush();
  EXPECT_TRUE(kept.load_all().empty());
}

TEST(PersonSettings, TheViewOffersUsablePromptsMostRecentlyUsedFirstWithinTheLimit) {
  json::array stored{
      json::object{{"id", "old"}, {"name", "Old"}, {"content", "o"}, {"createdAt", "2026-01-01T00:00:00Z"}},
      json::object{{"id", "empty"}, {"name", "Empty"}, {"content", ""}, {"lastUsedAt", "2026-12-01T00:00:00Z"}},
      json::object{{"id", "used"}, {"name", "Used"}, {"content", "u"}, {"lastUsedAt", "2026-06-01T00:00:00Z"}},
      json::object{{"id", "new"}, {"name", "New"}, {"content", "n"}, {"createdAt", "2026-02-01T00:00:00Z"}},
      json::object{{"id", "latest"}, {"name", "Latest"}, {"content", "l"}, {"lastUsedAt", "2026-11-01T00:00:00Z"}},
      "not a prompt",
  };
  auto offered = view_prompts(json::object{{"promptSettings", json::object{{"prompts", stored}}}});
  std::vector<std::string> ids;
  for (const auto& prompt : offered) ids.emplace_back(prompt.at("id").as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"latest", "used", "new", "old"}));
  EXPECT_EQ(offered.at(0).as_object().size(), 3U) << "only id, name and content go to the view";

  json::array many;
  for (int i = 0; i < 40; ++i) many.push_back(json::object{{"id", std::to_string(i)}, {"content", "c"}});
  EXPECT_EQ(view_prompts(json::object{{"promptSettings", json::object{{"prompts", many}}}}).size(),
            quillmere::limits::kViewPrompts);
  EXPECT_TRUE(view_prompts(json::object{{"promptSettings", "broken"}}).empty());
  EXPECT_TRUE(view_prompts(json::array{}).empty());
}

TEST(PersonSettings, HistoryLevelFollowsTheRecordingSwitchAndThePrivacyLevel) {
  struct Case {
    const char* settings;
    const char* level;
  } cases[] = {
      {R"({})", "full"},
      {R"({"userMessagePrivacyLevel":"basic"})", "basic"},
      {R"({"userMessagePrivacyLevel":"full","userMessageRecordingEnabled":false})", "disabled"},
      {R"({"userMessagePrivacyLevel":"disabled"})", "disabled"},
      {R"([])", "full"},
  };
  for (const auto& c : cases) EXPECT_EQ(history_level(json::parse(c.settings)), c.level) << c.settings;
}

}  // namespace

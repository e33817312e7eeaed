/*
 * Exercises the way images reach the page as JSON entries: picking a clipboard target, encoding
 * the bytes with a size limit, and turning dropped URIs into paths and then into entries. The drop
 * record is driven by explicit millisecond values instead of a clock, so its time window can be
 * tested exactly. The file tests write real files into a temporary folder that lasts as long as
 * its TempDir object.
 */
#include "attachments.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "test_support.hpp"

using namespace quillmere::shell::attachments;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The smallest valid PNG: a 1 x 1 pixel, with its real signature and chunks.
const std::string kTinyPng = [] {
  // The string is built from pointer and length, since PNG data holds zero bytes that would cut a
  // C string short. The decoded buffer belongs to the caller and is released with g_free.
  gsize length = 0;
  guchar* bytes = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", &length);
  std::string out(reinterpret_cast<char*>(bytes), length);
  g_free(bytes);
  return out;
}();

// Reverses the encoding of an entry's data member, so a test can compare raw bytes. The entry must
// have that member; a refused image has none, and at would throw.
std::string decode(const json::value& entry) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(std::string(entry.at("data").as_string()).c_str(), &length);
  std::string out(reinterpret_cast<char*>(bytes), length);
  g_free(bytes);
  return out;
}

class TempDir {
 public:
  // g_dir_make_tmp replaces the XXXXXX with a unique suffix, so test runs in parallel do not meet
  // in one folder.
  TempDir() {
    gchar* made = g_dir_make_tmp("quillmere-attachments-XXXXXX", nullptr);
    path_ = made;
    g_free(made);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& bytes) const {
    auto file = path_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

TEST(ClipboardTarget, PngAsItIsElseAnotherImageConvertedElseNothing) {
  struct Case {
    std::vector<std::string> offered;
    std::optional<std::string> target;
    bool convert;
  } cases[] = {
      {{"TARGETS", "image/png"}, "image/png", false},
      // A browser's copied image offers several types: the PNG is taken as it is.
      {{"text/html", "image/bmp", "image/png", "image/jpeg"}, "image/png", false},
      {{"UTF8_STRING", "image/jpeg", "image/bmp"}, "image/jpeg", true},
      {{"UTF8_STRING", "text/plain", "TEXT"}, std::nullopt, false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto choice = choose_clipboard_target(c.offered);
    // Stops the test when only one side has a target, because the lines below dereference both.
    // The last offered type identifies the failing row.
    ASSERT_EQ(choice.has_value(), c.target.has_value()) << (c.offered.empty() ? "" : c.offered.back());
    if (!choice) continue;
    EXPECT_EQ(choice->target, *c.target);
    EXPECT_EQ(choice->convert_to_png, c.convert);
  }
}

TEST(ImageEntry, CarriesTheBytesAsBase64UpToTheLimit) {
  json::value entry = image_entry(kPastedImageName, kPng, kTinyPng);
  EXPECT_EQ(entry.at("name"), "image.png");
  EXPECT_EQ(entry.at("type"), "image/png");
  EXPECT_EQ(entry.at("size").to_number<std::size_t>(), kTinyPng.size());
  EXPECT_EQ(decode(entry), kTinyPng);
  // Padded base64 has a length divisible by four.
  EXPECT_EQ(entry.at("data").as_string().size() % 4, 0u);

  // The limit is inclusive: exactly kMaxImageBytes is still encoded, and one byte more gives an
  // entry with the error, the size and the limit but no data.
  std::string at_limit(kMaxImageBytes, 'x');
  EXPECT_TRUE(image_entry("big.png", kPng, at_limit).as_object().contains("data"));
  std::string over(kMaxImageBytes + 1, 'x');
  json::value refused = image_entry("big.png", kPng, over);
  EXPECT_FALSE(refused.as_object().contains("data"));
  EXPECT_EQ(refused.at("error"), "too_large");
  EXPECT_EQ(refused.at("size").to_number<std::size_t>(), kMaxImageBytes + 1);
  EXPECT_EQ(refused.at("limit").to_number<std::size_t>(), kMaxImageBytes);
}

TEST(DroppedUris, OnlyLocalFilesDecodedInOrderAndBounded) {
  std::vector<std::string> uris = {
      "file:///tmp/shot%201.png",
      "https://example.test/a.png",
      "file://localhost/tmp/b.png",
      "file://elsewhere.example/tmp/c.png",
      "not a uri",
      "file:///tmp/%E6%88%AA%E5%9C%96.png",
  };
  // Three of the six remain, in their original order: a file URI counts as local when its host is
  // empty or localhost. %20 becomes a space and the escaped UTF-8 bytes become the two Chinese
  // characters.
  EXPECT_EQ(local_paths(uris), (std::vector<std::string>{"/tmp/shot 1.png", "/tmp/b.png", "/tmp/截圖.png"}));

  std::vector<std::string> many(kMaxDroppedFiles + 5, "file:///tmp/x.png");
  EXPECT_EQ(local_paths(many).size(), kMaxDroppedFiles);
}

TEST(DropRecord, OfferedUrisCountOnlyOnceDroppedAndAreTakenOnceWhileFresh) {
  const std::vector<std::string> uris = {"file:///tmp/a.png"};
  DropRecord record;
  record.offered(uris);
  EXPECT_TRUE(record.take(1000).empty()) << "a drag that has not dropped yet";
  record.dropped(1000);
  EXPECT_EQ(record.take(1500), uris);
  EXPECT_TRUE(record.take(1600).empty()) << "taken twice";

  record.dropped(2000);  // the same drag data, dropped again
  // One millisecond past the window is already too late.
  EXPECT_TRUE(record.take(2000 + DropRecord::kClaimWindowMs + 1).empty()) << "claimed too late";

  // An empty offer replaces the earlier list, so the drop that follows has nothing to hand over.
  record.offered({});  // a drag of text, say
  record.dropped(5000);
  EXPECT_TRUE(record.take(5000).empty());
}

TEST(DroppedFiles, ImagesAreReadOthersLeftOutProblemsReported) {
  TempDir dir;
  std::vector<std::string> paths = {
      dir.write("shot.png", kTinyPng),
      dir.write("notes.txt", "not an image"),
      // The type comes from the content too: a PNG without an extension is still one.
      dir.write("clipboard-dump", kTinyPng),
      dir.path().string(),  // a folder
      (dir.path() / "gone.png").string(),
      dir.write("big.png", kTinyPng + std::string(kMaxImageBytes, '\0')),
  };
  json::array entries = read_dropped_files(paths);
  // Six paths give three entries: the text file, the folder and the missing file are left out
  // without an error entry. The oversized file starts with real PNG bytes and is reported, since
  // it is an image that cannot be carried.
  ASSERT_EQ(entries.size(), 3u) << json::serialize(entries);
  EXPECT_EQ(entries[0].at("name"), "shot.png");
  EXPECT_EQ(entries[0].at("type"), "image/png");
  EXPECT_EQ(decode(entries[0]), kTinyPng);
  EXPECT_EQ(entries[1].at("name"), "clipboard-dump");
  EXPECT_EQ(entries[1].at("type"), "image/png");
  EXPECT_EQ(entries[2].at("name"), "big.png");
  EXPECT_EQ(entries[2].at("error"), "too_large");
  EXPECT_EQ(entries[2].at("size").to_number<std::size_t>(), kTinyPng.size() + kMaxImageBytes);
}

#include "channel/binary_reply.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <functional>

#include "channel/hub.hpp"

namespace json = boost::json;
using namespace quillmere;
using namespace std::chrono_literals;

namespace {

std::string png_bytes(std::size_t size, char fill = 'x') {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(size, fill);
  return bytes;
}

std::string jpeg_bytes(std::size_t size) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  bytes.resize(size, 'j');
  return bytes;
}

std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// A part frame as the page builds it: header length, JSON header, bytes.
std::string part_frame(std::string_view reply_id, long index, std::string_view bytes) {
  std::string header = json::serialize(json::object{{"reply_id", reply_id}, {"index", index}});
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((header.size() >> (24 - 8 * i)) & 0xFF);
  return frame + header + std::string(bytes);
}

json::object announcement(std::string_view reply_id, const std::vector<std::pair<std::string, std::size_t>>& images) {
  json::array list;
  for (std::size_t i = 0; i < images.size(); ++i) {
    list.push_back(json::object{{"name", "shot-" + std::to_string(i) + ".png"},
                                {"size", images[i].second},
                                {"type", images[i].first},
                                {"timestamp", 1}});
  }
  return json::object{{"type", "submit_feedback_binary"},
                      {"reply_id", reply_id},
                      {"feedback", "see these"},
                      {"images", std::move(list)},
                      {"settings", json::object{{"image_size_limit", 0}}}};
}

TEST(BinaryReply, AssemblesPartsInOrderIntoBase64Records) {
  channel::BinaryReplies replies;
  auto message = announcement("r1", {{"image/png", 3000}, {"image/jpeg", 5}});
  auto announced = replies.announce(7, message);
  EXPECT_EQ(announced.kind, channel::BinaryOutcome::Kind::waiting);

  auto first = replies.part(7, part_frame("r1", 0, png_bytes(3000)));
  EXPECT_EQ(first.kind, channel::BinaryOutcome::Kind::waiting);
  EXPECT_GT(replies.pending_bytes(), 3000u);
  auto last = replies.part(7, part_frame("r1", 1, jpeg_bytes(5)));
  ASSERT_EQ(last.kind, channel::BinaryOutcome::Kind::complete) << last.problem;
  EXPECT_EQ(last.reply_id, "r1");
  EXPECT_EQ(last.reply.text, "see these");
  ASSERT_EQ(last.reply.images.size(), 2u);
  EXPECT_EQ(last.reply.images[0].at("data"), base64(png_bytes(3000)).c_str());
  EXPECT_EQ(last.reply.images[0].at("type"), "image/png");
  EXPECT_EQ(last.reply.images[0].at("name"), "shot-0.png");
  EXPECT_EQ(last.reply.images[1].at("data"), base64(jpeg_bytes(5)).c_str());
  EXPECT_EQ(replies.pending_replies(), 0u);

  auto text_only = json::object{{"reply_id", "r2"}, {"feedback", "just text"}};
  EXPECT_EQ(replies.announce(7, text_only).kind, channel::BinaryOutcome::Kind::complete);
}

TEST(BinaryReply, RefusesBadPartsAndKeepsNothing) {
  using Step = std::function<channel::BinaryOutcome(channel::BinaryReplies&)>;
  auto announce = [](std::vector<std::pair<std::string, std::size_t>> images) {
    return [images](channel::BinaryReplies& r) {
      auto message = announcement("r1", images);
      return r.announce(1, message);
    };
  };
  auto send = [](std::string frame) { return [frame](channel::BinaryReplies& r) { return r.part(1, frame); }; };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the last one must be refused
    std::string error;
  };
  const std::vector<std::pair<std::string, std::size_t>> two_png = {{"image/png", 100}, {"image/png", 100}};
  const std::vector<Case> cases = {
      {"no reply announced", {send(part_frame("r1", 0, png_bytes(100)))}, "belongs to no pending reply"},
      {"another reply's part",
       {announce(two_png), send(part_frame("r9", 0, png_bytes(100)))},
       "belongs to no pending reply"},
      {"out of order", {announce(two_png), send(part_frame("r1", 1, png_bytes(100)))}, "out of order or twice"},
      {"twice",
       {announce(two_png), send(part_frame("r1", 0, png_bytes(100))), send(part_frame("r1", 0, png_bytes(100)))},
       "out of order or twice"},
      {"larger than announced",
       {announce(two_png), send(part_frame("r1", 0, png_bytes(101)))},
       "has 101 bytes, not the 100"},
      {"bytes of another type",
       {announce({{"image/jpeg", 100}}), send(part_frame("r1", 0, png_bytes(100)))},
       "not a `image/jpeg` image"},
      {"bytes of no image",
       {announce({{"image/png", 100}}), send(part_frame("r1", 0, std::string(100, 'a')))},
       "not a `image/png` image"},
      {"no header", {announce(two_png), send("ab")}, "no part header"},
      {"header longer than the frame", {announce(two_png), send(std::string("\0\0\1\0{}", 6))}, "no part header"},
      {"header not JSON", {announce(two_png), send(std::string("\0\0\0\2{x", 6) + png_bytes(100))}, "cannot be read"},
      {"too many images",
       {announce(std::vector<std::pair<std::string, std::size_t>>(11, {"image/png", 10}))},
       "more than the 10"},
      {"over the reply limit", {announce({{"image/png", 200u << 20}, {"image/png", 41u << 20}})}, "over the limit"},
      {"no size", {announce({{"image/png", 0}})}, "no byte `size`"},
      {"not an image type", {announce({{"text/plain", 10}})}, "no image `type`"},
  };
  for (const auto& c : cases) {
    channel::BinaryReplies replies;
    channel::BinaryOutcome outcome;
    for (const auto& step : c.steps) outcome = step(replies);
    EXPECT_EQ(outcome.kind, channel::BinaryOutcome::Kind::refused) << c.name;
    EXPECT_NE(outcome.problem.find(c.error), std::string::npos) << c.name << ": " << outcome.problem;
    EXPECT_EQ(replies.pending_replies(), 0u) << c.name;
    EXPECT_EQ(replies.pending_bytes(), 0u) << c.name;
  }
}

TEST(BinaryReply, AGonePageOrANewAnnouncementDropsTheUnfinishedReply) {
  channel::BinaryReplies replies;
  auto message = announcement("r1", {{"image/png", 100}, {"image/png", 100}});
  replies.announce(1, message);
  replies.part(1, part_frame("r1", 0, png_bytes(100)));
  auto other = announcement("r1", {{"image/png", 100}});
  replies.announce(2, other);
  EXPECT_EQ(replies.pending_replies(), 2u);
  replies.forget(1);
  EXPECT_EQ(replies.pending_replies(), 1u);

  auto again = announcement("r2", {{"image/png", 100}});
  replies.announce(2, again);
  EXPECT_EQ(replies.part(2, part_frame("r1", 0, png_bytes(100))).kind, channel::BinaryOutcome::Kind::refused)
      << "the replaced reply's parts are strays";
}

class RecordingPage : public channel::PageLink {
 public:
  void send(channel::Frame frame) override { frames.push_back(json::parse(*frame).as_object()); }
  void close(unsigned short, std::string_view) override {}
  std::vector<json::object> frames;
};

TEST(BinaryReply, AReplySentAgainAfterALostConnectionReachesTheAssistantOnce) {
  boost::asio::io_context io;
  sessions::Registry registry{io};
  commands::Runner runner{io, commands::Limits{}};
  channel::Hub hub{io, registry, runner};
  int delivered = 0;
  std::string image_data;
  registry.open("s", "/tmp", 0ms, [&](sessions::End, sessions::Reply* reply) {
    ++delivered;
    if (reply) image_data = std::string(reply->images.at(0).at("data").as_string());
  });

  auto first = std::make_shared<RecordingPage>();
  auto page = hub.attach(first);
  EXPECT_EQ(first->frames.front().at("binary_images"), true);
  std::string announce = json::serialize(announcement("r1", {{"image/png", 100}, {"image/png", 100}}));
  hub.receive(page, announce);
  hub.receive_binary(page, part_frame("r1", 0, png_bytes(100)));
  hub.detach(page);  // dropped halfway
  EXPECT_EQ(delivered, 0);

  // The page resends the whole reply on its new connection; then once more, as
  // if the acknowledgement had been lost too.
  for (int round = 0; round < 2; ++round) {
    auto again = std::make_shared<RecordingPage>();
    page = hub.attach(again);
    hub.receive(page, announce);
    hub.receive_binary(page, part_frame("r1", 0, png_bytes(100)));
    hub.receive_binary(page, part_frame("r1", 1, png_bytes(100, 'y')));
    EXPECT_EQ(again->frames.back().at("type"), "feedback_received") << "round " << round;
    hub.detach(page);
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(image_data, base64(png_bytes(100)));

  auto stray = std::make_shared<RecordingPage>();
  page = hub.attach(stray);
  hub.receive_binary(page, part_frame("r1", 1, png_bytes(100)));
  EXPECT_EQ(stray->frames.back().at("type"), "error");
  EXPECT_NE(std::string(stray->frames.back().at("message").as_string()).find("no pending reply"), std::string::npos);
}

}  // namespace

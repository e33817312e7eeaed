// Image data as a page sends it with a reply: the base64 check, the type
// sniffing and the whole submission check, on raw bytes and on their base64.
#include <glib.h>

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/submission.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  gchar* encoded = g_base64_encode(data, size);
  std::string base64(encoded);
  g_free(encoded);
  for (std::string_view text : {raw, std::string_view(base64)}) {
    channel::is_base64(text);
    channel::sniff_image_type(text);
    boost::json::object message{
        {"type", "submit_feedback"},
        {"feedback", "fuzz"},
        {"images", boost::json::array{boost::json::object{{"name", "a.png"}, {"data", text}, {"size", size}}}}};
    // Any answer will do; what matters is that reaching it is safe.
    static_cast<void>(channel::parse_submission(message));
  }
  return 0;
}

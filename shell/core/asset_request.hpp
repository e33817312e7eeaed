// How the shell's scheme answers a request, whichever web engine asked: GET (or
// HEAD) of a key in the asset table is served with its content policy; any other
// method gets 405, an unknown key 404, each with a short text body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_table.hpp"

namespace quillmere::shell {

struct AssetResponse {
  int status = 200;
  std::string reason;
  std::string body;
  std::string content_type;
  std::string content_policy;

  // Every header the response carries, Content-Type included.
  std::vector<std::pair<std::string_view, std::string_view>> headers() const;
};

// `method` may be empty (the engine did not say: taken as GET); `raw_path` is the
// request's path as sent, still percent-encoded.
AssetResponse answer_asset_request(const assets::AssetTable& table, std::string_view method, std::string_view raw_path);

}  // namespace quillmere::shell

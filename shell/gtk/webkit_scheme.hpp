// Serves the asset table under quillmere://app/<key> through WebKit's URI scheme
// handler: answer_asset_request decides, this file only builds WebKit's response.
#pragma once

#include <webkit2/webkit2.h>

#include "asset_table.hpp"

namespace quillmere::shell {

void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table);

}  // namespace quillmere::shell

// Serves the asset table under quillmere://app/<key>, each response carrying the
// content policy and its Content-Type in the header set.
#pragma once

#include <webkit2/webkit2.h>

#include "asset_table.hpp"

namespace quillmere::shell {

void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table);

}  // namespace quillmere::shell

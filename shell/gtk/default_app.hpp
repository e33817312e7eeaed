// Hands an address to the desktop's default application for it (GIO's
// app-info lookup: the browser, the mail or the phone application).
#pragma once

#include <string>

#include "common/result.hpp"

namespace quillmere::shell {

// Only for addresses that passed the link allow-list (see links.hpp).
Result<bool> launch_default_app(const std::string& url);

}  // namespace quillmere::shell

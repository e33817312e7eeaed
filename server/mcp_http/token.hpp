// The secret every request on the MCP port must carry. That port is meant to be
// forwarded to other machines (`ssh -R`), where any local user can reach it; the
// token in the data folder (readable by this user only) is what keeps them out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quillmere::mcp_http {

// 32 bytes from the kernel's generator: too many to guess at any rate a port allows.
inline constexpr std::size_t kTokenBytes = 32;
inline constexpr std::string_view kTokenFileName = "mcp-token";

// `bytes` random bytes from /dev/urandom, hex-encoded.
Result<std::string> random_hex(std::size_t bytes);

// The token kept in `file`; made (mode 0600, written atomically) when the file is
// absent. A file that holds no usable token is an error, not silently replaced:
// remote assistants registered with it would stop working without a word.
Result<std::string> load_or_make_token(const std::filesystem::path& file);

// Equal texts, compared in time that does not depend on where they differ, so
// answers' timing tells nothing about the token.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace quillmere::mcp_http

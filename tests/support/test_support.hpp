// Small helpers shared by the C++ tests: reading a file whole, and computing a
// script's CSP hash independently of the code under test.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quillmere::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "sha256-<base64 of the SHA-256 digest>", as a Content-Security-Policy names a script.
inline std::string csp_hash(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("sha256-") + b64;
  g_free(b64);
  return out;
}

}  // namespace quillmere::testing

// Small helpers shared by the C++ tests: reading a file whole, computing a
// script's CSP hash independently of the code under test, and ending a test
// whose needs this machine does not meet.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// True under CI=true, where a test that cannot run is a failure, not a skip.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace quillmere::testing

// Ends the current test when `available` is false: under CI=true as a failure naming
// `what` (so CI never passes by running nothing), elsewhere as a skip saying so.
// A macro, as GTEST_SKIP and GTEST_FAIL return from the test body.
#define QUILLMERE_REQUIRE(available, what)                                         \
  do {                                                                             \
    if (!(available)) {                                                            \
      if (::quillmere::testing::in_ci()) GTEST_FAIL() << "cannot run: " << (what); \
      GTEST_SKIP() << "missing: " << (what);                                       \
    }                                                                              \
  } while (false)

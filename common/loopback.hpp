// Where the feedback server listens, known to both programs: the server binds
// there, and the shell trusts pages served from there.
#pragma once

#include <array>
#include <string_view>

namespace quillmere {

// The port an assistant's first server takes; later ones take the next free port.
inline constexpr unsigned short kDefaultPort = 8765;

// The address the server binds: loopback only, never the network.
inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// The names a browser may use for this machine's loopback, as they appear in a
// URL's authority (IPv6 literals in brackets).
inline constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace quillmere

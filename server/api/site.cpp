#include "api/site.hpp"

#include "api/routes.hpp"
#include "limits.hpp"

namespace quillmere::api {

Site::Site(boost::asio::io_context& io, Api& api, store::DraftStore& drafts, WebContent& web, channel::Hub& hub,
           sessions::Registry& registry, std::string version)
    : pages_(web, registry, std::move(version), [&api] { return api.stored_language(); }),
      server_(io, http::Router(route_table(api, pages_, drafts), limits::kSmallBody), hub) {}

Result<unsigned short> Site::listen(unsigned short port, bool try_next) {
  auto taken = server_.listen(port, try_next);
  if (taken) pages_.set_port(*taken);
  return taken;
}

}  // namespace quillmere::api

// The pages' HTTP plug-in: fetch → id, fetch_send → the head, fetch_read_body → base64 chunks
// (null once the body ended), fetch_cancel and fetch_cancel_body. Only addresses the grant's
// URL patterns take go out; redirects are not followed, so a bearer token reaches no other
// host. Each exchange has a deadline and a 16 MiB body cap. Calls arrive on the main thread;
// exchanges run on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/http_client.h"
#include "framework/app.h"
#include "runtime/runtime.h"

namespace ovist_desktop::plugins {

class HttpPlugin {
 public:
  HttpPlugin(ovist_runtime::Runtime& runtime, cloud::HttpOptions options) : runtime_(runtime), client_(std::move(options)) {}
  // `name` is the command after "plugin:http|".
  void handle(std::string_view name, const framework::Call& call, const std::vector<std::string>& scopes, framework::Reply reply);

  static constexpr std::size_t kChunk = 1u << 20;

 private:
  struct Fetch {
    cloud::HttpRequest request;
    std::atomic<bool> cancelled{false};
    bool sent = false;             // the table's lock
    cloud::HttpResponse response;  // the table's lock, once sent
    std::size_t read = 0;          // the table's lock
  };
  // The requests made: shared with the answers in flight, which may come after the plug-in has
  // gone (and then change nothing).
  struct Table {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Fetch>> fetches;  // lock
    std::uint64_t next = 1;                                   // lock
    std::shared_ptr<Fetch> take(std::uint64_t id, bool erase);
  };

  ovist_runtime::Runtime& runtime_;
  const cloud::HttpClient client_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace ovist_desktop::plugins

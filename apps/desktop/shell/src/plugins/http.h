// The pages' HTTP plug-in: fetch → id, fetch_send → the head, fetch_read_body → base64 chunks
// (null once the body ended), fetch_cancel and fetch_cancel_body. Only addresses the grant's
// URL patterns take go out; redirects are not followed, so a bearer token reaches no other
// host. Each exchange has a deadline. The body streams: fetch_send answers once the head has
// come, each read takes what has arrived since (or waits for it), and at most `kHeld` bytes of
// it wait for the page, the transfer waiting for room beyond that, so an answer of any size is
// never held whole. Calls arrive on the main thread; exchanges run on the blocking pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/http_client.h"
#include "framework/app.h"
#include "runtime/runtime.h"

namespace ovist_desktop::plugins {

class HttpPlugin {
 public:
  HttpPlugin(ovist_runtime::Runtime& runtime, cloud::HttpOptions options)
      : runtime_(runtime), client_(std::make_shared<const cloud::HttpClient>(std::move(options))) {}
  // `name` is the command after "plugin:http|".
  void handle(std::string_view name, const framework::Call& call, const std::vector<std::string>& scopes, framework::Reply reply);

  // The most one read hands the page.
  static constexpr std::size_t kChunk = 1u << 20;
  // The most of one body waiting for the page to read it.
  static constexpr std::size_t kHeld = 2 * kChunk;

 private:
  struct Fetch {
    cloud::HttpRequest request;
    std::atomic<bool> cancelled{false};
    // The rest under the table's lock.
    bool sent = false;
    std::optional<framework::Reply> head;  // fetch_send's, until the head or the failure comes
    std::string held;                      // arrived and not read yet, from `read_from`
    std::size_t read_from = 0;
    bool ended = false;                    // the body is whole
    std::optional<std::string> failed;     // why the exchange ended before its body did
    std::optional<framework::Reply> read;  // a read waiting for what comes next
    std::condition_variable room;          // the transfer waits here for the page to read
    std::size_t unread() const { return held.size() - read_from; }
    // Up to kChunk of what is held. The table's lock.
    std::string take_chunk();
  };
  // The requests made: shared with the exchanges in flight, which may end after the plug-in has
  // gone (and then change nothing).
  struct Table {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Fetch>> fetches;  // lock
    std::uint64_t next = 1;                                   // lock
    std::shared_ptr<Fetch> take(std::uint64_t id, bool erase);
  };

  // Runs `f`'s exchange to its end, answering its head and reads as it goes. Blocking.
  static void exchange(const cloud::HttpClient& client, const std::weak_ptr<Table>& table, const std::shared_ptr<Fetch>& f,
                       std::uint64_t id);

  ovist_runtime::Runtime& runtime_;
  const std::shared_ptr<const cloud::HttpClient> client_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace ovist_desktop::plugins

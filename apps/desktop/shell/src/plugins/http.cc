// The HTTP plug-in's table of exchanges, by id, from fetch until the body was read or dropped, and
// the exchange that streams each body into its entry while the page reads it out.
#include "plugins/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "framework/base64.h"
#include "plugins/args.h"
#include "protocol/json.h"

namespace ovist_desktop::plugins {

namespace json = ovist_protocol::json;
using framework::Reply;

namespace {

// Carries each page request through a table entry: fetch checks it and hands out an id, fetch_send
// starts the transfer on the blocking pool, and reads take the body from the entry piece by piece.
// Page calls and transfer meet under the table's lock; whichever side can answer a parked Reply
// swaps it out there, and answers after letting go of the lock. A slow page holds the transfer
// back through `room`. An entry leaves the table once its end or failure is delivered, or on a
// cancel.
std::string head_json(const cloud::HttpResponse& r, const std::string& url) {
  std::string headers = "[";
  for (const auto& [n, v] : r.headers) {
    // The text starts as "[", so a size above 1 means a pair came before and a comma is due.
    if (headers.size() > 1) headers += ',';
    headers += fmt::format("[{},{}]", json::to_json(n), json::to_json(v));
  }
  headers += ']';
  return fmt::format(R"({{"status":{},"headers":{},"url":{}}})", r.status, headers, json::to_json(url));
}

std::string chunk_json(const std::string& chunk) { return json::to_json(framework::base64(chunk)); }

}  // namespace

std::string HttpPlugin::Fetch::take_chunk() {
  std::string chunk = held.substr(read_from, kChunk);
  read_from += chunk.size();
  if (read_from == held.size()) {
    held.clear();
    read_from = 0;
  } else if (read_from >= kChunk) {
    held.erase(0, read_from);
    read_from = 0;
  }
  room.notify_all();
  return chunk;
}

// Takes the lock itself, so a caller must not hold it already. The returned pointer keeps the
// entry alive even when it is erased here or by another call.
std::shared_ptr<HttpPlugin::Fetch> HttpPlugin::Table::take(std::uint64_t id, bool erase) {
  std::lock_guard guard(lock);
  auto it = fetches.find(id);
  if (it == fetches.end()) return nullptr;
  auto f = it->second;
  if (erase) fetches.erase(it);
  return f;
}

// Holds the table weakly, so a transfer in flight does not keep it alive for the plug-in; each
// callback locks it anew and gives up when it has gone. The callbacks capture locals by reference
// and may run only while client.stream does.
void HttpPlugin::exchange(const cloud::HttpClient& client, const std::weak_ptr<Table>& weak, const std::shared_ptr<Fetch>& f,
                          std::uint64_t id) {
  // Waiting for the page to read counts against the exchange's deadline, which libcurl cannot
  // enforce while a piece waits for room.
  const auto deadline = std::chrono::steady_clock::now() + client.options().timeout;
  // Tells a page that stopped reading from a failure of the transfer, so that the error text names
  // the right cause.
  bool waited_out = false;
  cloud::HttpStream to;
  to.head = [&](cloud::HttpResponse head) {
    auto table = weak.lock();
    if (!table) return;
    std::optional<Reply> answer;
    {
      std::lock_guard guard(table->lock);
      answer.swap(f->head);
    }
    if (answer) answer->ok(head_json(head, f->request.url));
  };
  to.body = [&](std::string_view piece) {
    auto table = weak.lock();
    if (!table) return false;
    std::unique_lock guard(table->lock);
    // Looking about once a second whether the program ends: then nobody reads what is held.
    bool room = false;
    while (!(room = f->cancelled.load() || f->unread() < kHeld) && !ovist_runtime::blocking_abandoned() &&
           std::chrono::steady_clock::now() < deadline)
      f->room.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    if (f->cancelled.load() || ovist_runtime::blocking_abandoned()) return false;
    if (!room) {
      waited_out = true;
      return false;
    }
    // Room is judged before the append, so with kHeld - 1 bytes unread a piece still goes in
    // whole.
    f->held.append(piece);
    if (!f->read) return true;
    std::optional<Reply> answer;
    // A read is parked only when nothing is held, so this piece, up to kChunk of it, answers that
    // read at once.
    answer.swap(f->read);
    const std::string chunk = f->take_chunk();
    guard.unlock();
    answer->ok(chunk_json(chunk));
    return true;
  };
  const auto done = client.stream(f->request, to, [&f] { return f->cancelled.load(); });

  auto table = weak.lock();
  if (!table) return;  // the plug-in has gone
  std::optional<Reply> head, read;
  std::string text;
  {
    std::lock_guard guard(table->lock);
    if (done) {
      // The entry stays while the page still has bytes to read; the read that finds nothing left
      // removes it.
      f->ended = true;
    } else {
      f->failed = waited_out ? fmt::format("the page read nothing of the answer for {} s", client.options().timeout.count() / 1000)
                             : done.error();
      text = *f->failed;
    }
    head.swap(f->head);
    read.swap(f->read);
    // A read waits only when nothing is held: the entry has served its last.
    if (head || read) table->fetches.erase(id);
  }
  if (head) head->fail(text);
  if (read) {
    if (done) read->ok("null");
    else read->fail(text);
  }
}

void HttpPlugin::handle(std::string_view name, const framework::Call& call, const std::vector<std::string>& scopes, Reply reply) {
  if (name == "fetch") {
    auto method = arg<std::string>(call, "method");
    if (!method) return reply.fail(method.error());
    auto url = arg<std::string>(call, "url");
    if (!url) return reply.fail(url.error());
    auto headers = header_pairs(call, "headers");
    if (!headers) return reply.fail(headers.error());
    auto body = arg<std::optional<std::string>>(call, "body");
    if (!body) return reply.fail(body.error());
    // The scheme is checked apart from the patterns, because a pattern of "*" would take any other
    // scheme too.
    if (!(url->starts_with("https://") || url->starts_with("http://")) || !scope_allows(scopes, *url))
      return reply.fail(scope_refusal(*url));
    auto f = std::make_shared<Fetch>();
    f->request.method = *method;
    f->request.url = *url;
    for (auto& [n, v] : *headers) f->request.headers.emplace_back(std::move(n), std::move(v));
    // The outer value says the argument was readable, the inner one whether the request has a
    // body.
    if (*body) {
      auto bytes = framework::from_base64(**body);
      if (!bytes) return reply.fail("invalid args `body` for command `plugin:http|fetch`: not base64");
      f->request.body = std::move(*bytes);
    }
    std::lock_guard guard(table_->lock);
    const auto id = table_->next++;
    table_->fetches.emplace(id, std::move(f));
    return reply.ok(std::to_string(id));
  }
  auto id = arg<std::uint64_t>(call, "id");
  if (!id) return reply.fail(id.error());
  if (name == "fetch_send") {
    // The entry stays in the table, where later reads and cancels look it up.
    auto f = table_->take(*id, false);
    if (!f) return reply.fail("the request was cancelled or never made");
    {
      std::lock_guard guard(table_->lock);
      // Checked and set under one lock, so a request goes out at most once.
      if (f->sent) return reply.fail("the request was sent already");
      f->sent = true;
      f->head.emplace(std::move(reply));
    }
    // The lambda captures nothing and passes everything as parameters: those live in the
    // coroutine's frame, while captures would end with `run` when handle returns.
    auto run = [](ovist_runtime::BlockingPool& pool, std::shared_ptr<const cloud::HttpClient> client, std::weak_ptr<Table> table,
                  std::shared_ptr<Fetch> fetch, std::uint64_t key) -> ovist_runtime::Task<void> {
      auto job = pool.spawn([client, table, fetch, key] {
        exchange(*client, table, fetch, key);
        return true;
      });
      (void)co_await job.join();
    };
    runtime_.spawn(run(runtime_.blocking(), client_, table_, std::move(f), *id));
    return;
  }
  if (name == "fetch_read_body") {
    auto f = table_->take(*id, false);
    // An id no longer in the table reads as a finished body, so reading once more after the end
    // does no harm.
    if (!f) return reply.ok("null");
    std::unique_lock guard(table_->lock);
    // Held bytes go out before a failure or the end is looked at, so the page gets all that
    // arrived before either.
    if (f->unread() > 0) {
      const std::string chunk = f->take_chunk();
      guard.unlock();
      return reply.ok(chunk_json(chunk));
    }
    if (f->failed) {
      const std::string text = *f->failed;
      table_->fetches.erase(*id);
      guard.unlock();
      return reply.fail(text);
    }
    // A request that was never sent has no body to wait for. Its entry goes too, so a later
    // fetch_send for this id is refused.
    if (f->ended || !f->sent) {
      table_->fetches.erase(*id);
      guard.unlock();
      return reply.ok("null");
    }
    // There is one slot for a waiting read; a second would push out the first one's Reply.
    if (f->read) {
      guard.unlock();
      return reply.fail("a read of this body is waiting already");
    }
    // Answered later by the body callback, by the end of the exchange or by a cancel.
    f->read.emplace(std::move(reply));
    return;
  }
  if (name == "fetch_cancel" || name == "fetch_cancel_body") {
    std::optional<Reply> waiting;
    if (auto f = table_->take(*id, true)) {
      // take has released the lock by now. Setting the flag under it means a transfer about to
      // wait for room cannot miss the wake-up.
      std::lock_guard guard(table_->lock);
      f->cancelled = true;
      f->room.notify_all();
      waiting.swap(f->read);
    }
    if (waiting) waiting->ok("null");
    return reply.ok("null");
  }
  reply.fail(framework::not_found(call.command));
}

}  // namespace ovist_desktop::plugins

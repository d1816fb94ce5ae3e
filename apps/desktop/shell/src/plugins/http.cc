// The HTTP plug-in's table of exchanges, by id, from fetch until the body was read or dropped.
#include "plugins/http.h"

#include <fmt/format.h>

#include "framework/base64.h"
#include "plugins/args.h"
#include "protocol/json.h"

namespace ovist_desktop::plugins {

namespace json = ovist_protocol::json;
using framework::Reply;

namespace {

std::string head_json(const cloud::HttpResponse& r, const std::string& url) {
  std::string headers = "[";
  for (const auto& [n, v] : r.headers) {
    if (headers.size() > 1) headers += ',';
    headers += fmt::format("[{},{}]", json::to_json(n), json::to_json(v));
  }
  headers += ']';
  return fmt::format(R"({{"status":{},"headers":{},"url":{}}})", r.status, headers, json::to_json(url));
}

ovist_runtime::Task<void> send(std::shared_ptr<void> keep, ovist_runtime::BlockingPool& pool, const cloud::HttpClient& client,
                               std::shared_ptr<std::atomic<bool>> cancelled, cloud::HttpRequest request,
                               std::function<void(std::expected<cloud::HttpResponse, std::string>)> done) {
  auto job = pool.spawn([&client, request, cancelled] { return client.send(request, [cancelled] { return cancelled->load(); }); });
  auto result = co_await job.join();
  if (!result) done(std::unexpected(result.error().message()));
  else done(std::move(*result));
  (void)keep;
}

}  // namespace

std::shared_ptr<HttpPlugin::Fetch> HttpPlugin::Table::take(std::uint64_t id, bool erase) {
  std::lock_guard guard(lock);
  auto it = fetches.find(id);
  if (it == fetches.end()) return nullptr;
  auto f = it->second;
  if (erase) fetches.erase(it);
  return f;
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
    if (!(url->starts_with("https://") || url->starts_with("http://")) || !scope_allows(scopes, *url))
      return reply.fail(scope_refusal(*url));
    auto f = std::make_shared<Fetch>();
    f->request.method = *method;
    f->request.url = *url;
    for (auto& [n, v] : *headers) f->request.headers.emplace_back(std::move(n), std::move(v));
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
    auto f = table_->take(*id, false);
    if (!f) return reply.fail("the request was cancelled or never made");
    {
      std::lock_guard guard(table_->lock);
      if (f->sent) return reply.fail("the request was sent already");
      f->sent = true;
    }
    auto cancelled = std::shared_ptr<std::atomic<bool>>(f, &f->cancelled);
    auto held = std::make_shared<Reply>(std::move(reply));
    runtime_.spawn(send(f, runtime_.blocking(), client_, cancelled, f->request,
                        [weak = std::weak_ptr<Table>(table_), f, held, key = *id](std::expected<cloud::HttpResponse, std::string> r) {
                          auto table = weak.lock();
                          if (!table) return;  // the plug-in has gone
                          if (!r) {
                            table->take(key, true);
                            return held->fail(r.error());
                          }
                          std::lock_guard guard(table->lock);
                          f->response = std::move(*r);
                          held->ok(head_json(f->response, f->request.url));
                        }));
    return;
  }
  if (name == "fetch_read_body") {
    auto f = table_->take(*id, false);
    if (!f) return reply.ok("null");
    std::string chunk;
    bool ended = false;
    {
      std::lock_guard guard(table_->lock);
      const auto& b = f->response.body;
      chunk = b.substr(f->read, kChunk);
      f->read += chunk.size();
      ended = chunk.empty();
    }
    if (ended) {
      table_->take(*id, true);
      return reply.ok("null");
    }
    return reply.ok(json::to_json(framework::base64(chunk)));
  }
  if (name == "fetch_cancel" || name == "fetch_cancel_body") {
    if (auto f = table_->take(*id, true)) f->cancelled = true;
    return reply.ok("null");
  }
  reply.fail(framework::not_found(call.command));
}

}  // namespace ovist_desktop::plugins

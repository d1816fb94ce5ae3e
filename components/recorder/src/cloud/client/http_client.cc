// Exchanges over libcurl's easy interface, one a pool thread. libcurl's progress callback,
// called about once a second even while nothing moves, ends an exchange that was abandoned or
// whose client is closing. A streamed request body is pulled on the runtime that sent the
// request: the pool thread asks for the next piece and waits for it, checking the same two flags.
#include "recorder/cloud/client/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "protocol/text/ascii.h"
#include "recorder/version.h"
#include "runtime/blocking.h"

namespace ovist_recorder::cloud::client {

struct HttpClient::Shared {
  Options options;
  std::atomic<bool> closing{false};
  std::unique_ptr<ovist_runtime::BlockingPool> api;
  std::unique_ptr<ovist_runtime::BlockingPool> storage;
};

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A streamed body and the wait of its current piece, which runs on the runtime while the pool
// thread waits for it.
struct Pull {
  ovist_runtime::Executor ex;
  std::shared_ptr<BodySource> source;
  std::mutex m;
  std::condition_variable cv;
  bool waited = false;  // m
  std::string piece;
  std::size_t offset = 0;
  bool ended = false;
  std::optional<std::string> error;
};

ovist_runtime::Task<void> run_wait(std::shared_ptr<Pull> pull, ovist_runtime::Task<void> wait) {
  try {
    co_await std::move(wait);
  } catch (...) {
  }
  {
    std::lock_guard lock(pull->m);
    pull->waited = true;
  }
  pull->cv.notify_all();
}

struct Exchange {
  CURL* h = nullptr;
  std::size_t cap = 0;
  std::string body;
  bool too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<BodySink> sink;
  bool sink_refused = false;
  std::shared_ptr<Pull> pull;
  const std::atomic<bool>* closing = nullptr;
  std::shared_ptr<std::atomic<bool>> abandoned;
  bool stopped() const { return closing->load() || abandoned->load(); }
};

long status_of(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex.sink) {
    const long status = status_of(ex.h);
    if (status >= 200 && status <= 299) {
      if (ex.sink->write(std::string_view(data, n))) return n;
      ex.sink_refused = true;
      return 0;
    }
  }
  if (ex.body.size() + n > ex.cap) {
    ex.too_large = true;
    return 0;  // libcurl ends the exchange with a write error
  }
  ex.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex.headers.clear();  // a new reply begins (after an interim one)
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  ex.headers.emplace_back(ovist_protocol::text::ascii_lowered(line.substr(0, colon)), std::string(value));
  return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  auto& p = *ex.pull;
  while (p.offset >= p.piece.size()) {
    if (p.ended) return 0;
    auto got = p.source->read();
    if (!got) {
      p.error = std::move(got.error());
      return CURL_READFUNC_ABORT;
    }
    if (got->empty()) {
      p.ended = true;
      return 0;
    }
    if (auto wait = p.source->wait_for(got->size())) {
      {
        std::lock_guard lock(p.m);
        p.waited = false;
      }
      ovist_runtime::spawn(p.ex, run_wait(ex.pull, std::move(*wait)));
      std::unique_lock lock(p.m);
      while (!p.waited) {
        p.cv.wait_for(lock, std::chrono::milliseconds(200));
        if (!p.waited && ex.stopped()) return CURL_READFUNC_ABORT;
      }
    }
    p.source->sent(got->size());
    p.piece = std::move(*got);
    p.offset = 0;
  }
  const std::size_t n = std::min(size * count, p.piece.size() - p.offset);
  std::memcpy(buffer, p.piece.data() + p.offset, n);
  p.offset += n;
  if (p.offset == p.piece.size()) std::string().swap(p.piece);  // one piece held at a time
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stopped() ? 1 : 0;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The roots to trust: `SSL_CERT_FILE` and `SSL_CERT_DIR` when set, else libcurl's own defaults.
void trust_roots(CURL* h) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
}

HttpResult perform(const HttpClient::Options& options, const std::atomic<bool>& closing,
                   std::shared_ptr<std::atomic<bool>> abandoned, const HttpRequest& request,
                   std::shared_ptr<Pull> pull) {
  Easy easy;
  if (!easy.h) return std::unexpected(HttpError{"cannot start an HTTP exchange"});
  Exchange ex;
  ex.h = easy.h;
  ex.cap = options.max_body;
  ex.sink = request.sink;
  ex.pull = std::move(pull);
  ex.closing = &closing;
  ex.abandoned = std::move(abandoned);
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout ? static_cast<long>(request.timeout->count()) : 0L);
  if (request.stall_timeout) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout->count()));
  }
  trust_roots(h);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  if (!request.sink) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));

  if (ex.pull) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source_length));
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // No "100-continue" round trip before a large body.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  const CURLcode done = curl_easy_perform(h);
  if (ex.too_large || done == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpError{body_too_large(ex.cap)});
  if (ex.sink_refused) return std::unexpected(HttpError{ex.sink->failure()});
  if (ex.pull && ex.pull->error) return std::unexpected(HttpError{*ex.pull->error});
  if (ex.stopped() && (done == CURLE_ABORTED_BY_CALLBACK || done == CURLE_READ_ERROR))
    return std::unexpected(HttpError{closing.load() ? "the recorder is shutting down" : "the request was abandoned"});
  if (done != CURLE_OK) return std::unexpected(HttpError{error[0] ? std::string(error) : curl_easy_strerror(done)});
  return HttpResponse{static_cast<std::uint16_t>(status_of(h)), std::move(ex.body), std::move(ex.headers)};
}

// Marks the exchange abandoned when the awaiting frame goes, however it goes.
struct AbandonOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~AbandonOnExit() { flag->store(true); }
};

}  // namespace

std::string body_too_large(std::size_t cap) { return fmt::format("the reply body is larger than {} bytes", cap); }

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : shared_(std::make_shared<Shared>()) {
  global_init();
  shared_->options = std::move(options);
  if (shared_->options.user_agent.empty()) shared_->options.user_agent = fmt::format("ovist-recorder/{}", kAppVersion);
  shared_->api = std::make_unique<ovist_runtime::BlockingPool>(shared_->options.threads);
  shared_->storage = std::make_unique<ovist_runtime::BlockingPool>(shared_->options.storage_threads);
}

HttpClient::~HttpClient() {
  shared_->closing.store(true);
  shared_->api.reset();
  shared_->storage.reset();
}

ovist_runtime::Task<HttpResult> HttpClient::send(HttpRequest request) {
  auto shared = shared_;
  AbandonOnExit guard{std::make_shared<std::atomic<bool>>(false)};
  std::shared_ptr<Pull> pull;
  if (request.source) {
    pull = std::make_shared<Pull>();
    pull->ex = co_await ovist_runtime::asio::this_coro::executor;
    pull->source = request.source;
  }
  auto& pool = request.lane == Lane::storage ? *shared->storage : *shared->api;
  auto job = pool.spawn([shared, abandoned = guard.flag, request = std::move(request), pull = std::move(pull)]() mutable {
    return perform(shared->options, shared->closing, std::move(abandoned), request, std::move(pull));
  });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(HttpError{joined.error().message()});
  co_return std::move(*joined);
}

ovist_runtime::BlockingPool& HttpClient::storage_pool() { return *shared_->storage; }

}  // namespace ovist_recorder::cloud::client

// Exchanges over libcurl's easy interface, one a pool thread. libcurl's progress callback,
// called about once a second even while nothing moves, ends an exchange that was abandoned or
// whose client is closing.
#include "recorder/cloud/client/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "recorder/version.h"
#include "runtime/blocking.h"

namespace ovist_recorder::cloud::client {

struct HttpClient::Shared {
  Options options;
  std::atomic<bool> closing{false};
  std::unique_ptr<ovist_runtime::BlockingPool> pool;
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  std::size_t cap = 0;
  std::string body;
  bool too_large = false;
  const std::atomic<bool>* closing = nullptr;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex.body.size() + n > ex.cap) {
    ex.too_large = true;
    return 0;  // libcurl ends the exchange with a write error
  }
  ex.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& ex = *static_cast<Exchange*>(user);
  return ex.closing->load() || ex.abandoned->load() ? 1 : 0;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

HttpResult perform(const HttpClient::Options& options, const std::atomic<bool>& closing,
                   std::shared_ptr<std::atomic<bool>> abandoned, const HttpRequest& request) {
  Easy easy;
  if (!easy.h) return std::unexpected(HttpError{"cannot start an HTTP exchange"});
  Exchange ex;
  ex.cap = options.max_body;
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
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));

  if (request.body) {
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
  if (done == CURLE_ABORTED_BY_CALLBACK)
    return std::unexpected(HttpError{closing.load() ? "the recorder is shutting down" : "the request was abandoned"});
  if (done != CURLE_OK) return std::unexpected(HttpError{error[0] ? std::string(error) : curl_easy_strerror(done)});
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<std::uint16_t>(status), std::move(ex.body)};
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
  shared_->pool = std::make_unique<ovist_runtime::BlockingPool>(shared_->options.threads);
}

HttpClient::~HttpClient() {
  shared_->closing.store(true);
  shared_->pool.reset();
}

ovist_runtime::Task<HttpResult> HttpClient::send(HttpRequest request) {
  auto shared = shared_;
  AbandonOnExit guard{std::make_shared<std::atomic<bool>>(false)};
  auto job = shared->pool->spawn(
      [shared, abandoned = guard.flag, request = std::move(request)]() mutable {
        return perform(shared->options, shared->closing, std::move(abandoned), request);
      });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(HttpError{joined.error().message()});
  co_return std::move(*joined);
}

}  // namespace ovist_recorder::cloud::client

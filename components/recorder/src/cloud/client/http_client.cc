// Exchanges over libcurl: plain ones on the easy interface, one a pool thread; streamed request
// bodies together on one thread of their own through the multi interface. A body's piece that
// must wait (for the pacer) pauses its exchange while the wait runs on the runtime that sent the
// request, and the wait's end wakes the thread to resume it, so a paced body holds no thread
// while it waits. libcurl's progress callback, called about once a second even while nothing
// moves, ends an exchange that was abandoned or whose client is closing; the body thread checks
// the same two flags for its exchanges on every turn, paused ones included.
#include "recorder/cloud/client/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "protocol/text/ascii.h"
#include "recorder/version.h"
#include "runtime/blocking.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::cloud::client {

namespace {
class BodyDriver;
}  // namespace

struct HttpClient::Shared {
  Options options;
  std::atomic<bool> closing{false};
  std::unique_ptr<ovist_runtime::BlockingPool> api;
  std::unique_ptr<ovist_runtime::BlockingPool> storage;
  std::shared_ptr<BodyDriver> bodies;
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

// A streamed body as the body thread pulls it. `next` is a piece that waits for its wait to end
// (`waiting`) before it goes; `resume` asks the body thread to go on with the exchange.
struct Pull {
  ovist_runtime::Executor ex;
  std::shared_ptr<BodySource> source;
  std::string piece;
  std::size_t offset = 0;
  bool ended = false;
  std::optional<std::string> error;
  std::optional<std::string> next;
  std::atomic<bool> waiting{false};
  std::function<void()> resume;
};

ovist_runtime::Task<void> run_wait(std::shared_ptr<Pull> pull, ovist_runtime::Task<void> wait) {
  try {
    co_await std::move(wait);
  } catch (...) {
  }
  pull->waiting.store(false);
  pull->resume();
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

// On the body thread. A piece with a wait pauses the exchange until the wait has ended.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  auto& p = *ex.pull;
  while (p.offset >= p.piece.size()) {
    if (p.ended) return 0;
    if (p.waiting.load()) return CURL_READFUNC_PAUSE;
    if (ex.stopped()) return CURL_READFUNC_ABORT;
    if (p.next) {
      p.source->sent(p.next->size());
      p.piece = std::move(*p.next);
      p.next.reset();
      p.offset = 0;
      continue;
    }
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
      p.next = std::move(*got);
      p.waiting.store(true);
      ovist_runtime::spawn(p.ex, run_wait(ex.pull, std::move(*wait)));
      return CURL_READFUNC_PAUSE;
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

// Sets up `easy` for the request; `ex` and `error` must outlive the exchange.
void prepare(const HttpClient::Options& options, const std::atomic<bool>& closing,
             std::shared_ptr<std::atomic<bool>> abandoned, const HttpRequest& request, std::shared_ptr<Pull> pull,
             Easy& easy, Exchange& ex, char* error) {
  ex.h = easy.h;
  ex.cap = options.max_body;
  ex.sink = request.sink;
  ex.pull = std::move(pull);
  ex.closing = &closing;
  ex.abandoned = std::move(abandoned);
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
}

// What an ended exchange gives.
HttpResult outcome(Exchange& ex, CURLcode done, const char* error) {
  if (ex.too_large || done == CURLE_FILESIZE_EXCEEDED) {
    // A refusal is answered by its status: a body past the cap reads as none, as a refused reply
    // whose body cannot be read does; only a success needs its body whole.
    const long status = status_of(ex.h);
    if (status >= 100 && (status < 200 || status > 299))
      return HttpResponse{static_cast<std::uint16_t>(status), {}, std::move(ex.headers)};
    return std::unexpected(HttpError{body_too_large(ex.cap)});
  }
  if (ex.sink_refused) return std::unexpected(HttpError{ex.sink->failure()});
  if (ex.pull && ex.pull->error) return std::unexpected(HttpError{*ex.pull->error});
  if (ex.stopped() && (done == CURLE_ABORTED_BY_CALLBACK || done == CURLE_READ_ERROR))
    return std::unexpected(HttpError{ex.closing->load() ? "the recorder is shutting down" : "the request was abandoned"});
  if (done != CURLE_OK) return std::unexpected(HttpError{error[0] ? std::string(error) : curl_easy_strerror(done)});
  return HttpResponse{static_cast<std::uint16_t>(status_of(ex.h)), std::move(ex.body), std::move(ex.headers)};
}

HttpResult perform(const HttpClient::Options& options, const std::atomic<bool>& closing,
                   std::shared_ptr<std::atomic<bool>> abandoned, const HttpRequest& request) {
  Easy easy;
  if (!easy.h) return std::unexpected(HttpError{"cannot start an HTTP exchange"});
  Exchange ex;
  char error[CURL_ERROR_SIZE] = {};
  prepare(options, closing, std::move(abandoned), request, nullptr, easy, ex, error);
  const CURLcode done = curl_easy_perform(easy.h);
  return outcome(ex, done, error);
}

// The thread of the streamed bodies: one multi handle carries every exchange with a streamed
// body. Exchanges come in through submit(); a paused one goes on after resume() with its id. An
// exchange ends when libcurl is done with it or when it is abandoned or its client closes; its
// result goes to the task that sent it. The number of exchanges is bounded by their senders
// (the upload worker, the relay, the log upload), each of which has a few at a time.
class BodyDriver {
 public:
  struct Job {
    std::uint64_t id = 0;
    HttpRequest request;
    Easy easy;
    Exchange ex;
    char error[CURL_ERROR_SIZE] = {};
    std::optional<ovist_runtime::oneshot::Sender<HttpResult>> reply;
  };

  BodyDriver() : multi_(curl_multi_init()) {}
  BodyDriver(const BodyDriver&) = delete;
  BodyDriver& operator=(const BodyDriver&) = delete;
  ~BodyDriver() {
    stop();
    if (multi_) curl_multi_cleanup(multi_);
  }

  void start() { thread_ = std::thread([this] { run(); }); }

  std::uint64_t next_id() { return ++ids_; }

  // False once the driver is stopping; the job is then dropped unsent.
  bool submit(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(m_);
      if (stopping_ || !multi_) return false;
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
    return true;
  }

  // Any thread.
  void resume(std::uint64_t id) {
    {
      std::lock_guard lock(m_);
      if (stopping_) return;
      resumes_.push_back(id);
    }
    curl_multi_wakeup(multi_);
  }

  // Ends the thread; the exchanges in flight end first (their client is closing).
  void stop() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void finish(Job& job, CURLcode done) {
    auto result = outcome(job.ex, done, job.error);
    curl_multi_remove_handle(multi_, job.easy.h);
    (void)job.reply->send(std::move(result));
  }

  void run() {
    std::map<std::uint64_t, std::unique_ptr<Job>> active;
    for (;;) {
      std::vector<std::unique_ptr<Job>> added;
      std::vector<std::uint64_t> resumed;
      bool stopping = false;
      {
        std::lock_guard lock(m_);
        added.swap(incoming_);
        resumed.swap(resumes_);
        stopping = stopping_;
      }
      for (auto& job : added) {
        curl_easy_setopt(job->easy.h, CURLOPT_PRIVATE, job.get());
        if (curl_multi_add_handle(multi_, job->easy.h) != CURLM_OK) {
          (void)job->reply->send(std::unexpected(HttpError{"cannot start an HTTP exchange"}));
          continue;
        }
        const auto id = job->id;
        active.emplace(id, std::move(job));
      }
      for (const auto id : resumed)
        if (auto it = active.find(id); it != active.end()) curl_easy_pause(it->second->easy.h, CURLPAUSE_CONT);
      for (auto it = active.begin(); it != active.end();) {
        if (it->second->ex.stopped() || stopping) {
          finish(*it->second, CURLE_ABORTED_BY_CALLBACK);
          it = active.erase(it);
        } else {
          ++it;
        }
      }
      if (stopping) return;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Job* job = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
        const CURLcode done = msg->data.result;
        if (!job) continue;
        const auto id = job->id;
        finish(*job, done);
        active.erase(id);
      }
      curl_multi_poll(multi_, nullptr, 0, 200, nullptr);
    }
  }

  CURLM* multi_;
  std::atomic<std::uint64_t> ids_{0};
  std::mutex m_;
  std::vector<std::unique_ptr<Job>> incoming_;  // m_
  std::vector<std::uint64_t> resumes_;          // m_
  bool stopping_ = false;                       // m_
  std::thread thread_;
};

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
  shared_->bodies = std::make_shared<BodyDriver>();
  shared_->bodies->start();
}

void HttpClient::close() { shared_->closing.store(true); }

HttpClient::~HttpClient() {
  shared_->closing.store(true);
  shared_->bodies->stop();
  shared_->api.reset();
  shared_->storage.reset();
}

namespace {

// A streamed body's exchange on the body thread.
ovist_runtime::Task<HttpResult> send_streamed(std::shared_ptr<HttpClient::Shared> shared,
                                              std::shared_ptr<std::atomic<bool>> abandoned, HttpRequest request) {
  auto pull = std::make_shared<Pull>();
  pull->ex = co_await ovist_runtime::asio::this_coro::executor;
  pull->source = request.source;
  auto job = std::make_unique<BodyDriver::Job>();
  if (!job->easy.h) co_return std::unexpected(HttpError{"cannot start an HTTP exchange"});
  job->id = shared->bodies->next_id();
  pull->resume = [driver = std::weak_ptr<BodyDriver>(shared->bodies), id = job->id] {
    if (auto d = driver.lock()) d->resume(id);
  };
  job->request = std::move(request);
  prepare(shared->options, shared->closing, std::move(abandoned), job->request, std::move(pull), job->easy, job->ex,
          job->error);
  auto [tx, rx] = ovist_runtime::oneshot::channel<HttpResult>();
  job->reply.emplace(std::move(tx));
  if (!shared->bodies->submit(std::move(job))) co_return std::unexpected(HttpError{"the recorder is shutting down"});
  auto got = co_await rx.recv();
  if (!got) co_return std::unexpected(HttpError{"the recorder is shutting down"});
  co_return std::move(*got);
}

}  // namespace

ovist_runtime::Task<HttpResult> HttpClient::send(HttpRequest request) {
  auto shared = shared_;
  if (shared->closing.load()) co_return std::unexpected(HttpError{"the recorder is shutting down"});
  AbandonOnExit guard{std::make_shared<std::atomic<bool>>(false)};
  if (request.source) co_return co_await send_streamed(shared, guard.flag, std::move(request));
  auto& pool = request.lane == Lane::storage ? *shared->storage : *shared->api;
  auto job = pool.spawn([shared, abandoned = guard.flag, request = std::move(request)]() mutable {
    return perform(shared->options, shared->closing, std::move(abandoned), request);
  });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(HttpError{joined.error().message()});
  co_return std::move(*joined);
}

ovist_runtime::BlockingPool& HttpClient::storage_pool() { return *shared_->storage; }

}  // namespace ovist_recorder::cloud::client

// libcurl's easy interface, one handle per exchange. The progress callback, which libcurl calls
// about once a second even when nothing moves, ends an exchange whose caller gave up, or one on
// a blocking pool the program's end abandoned: nothing then waits for its answer.
#include "cloud/http_client.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "protocol/text/ascii.h"
#include "runtime/blocking.h"

namespace ovist_desktop::cloud {

namespace text = ovist_protocol::text;

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

namespace {

struct Exchange {
  HttpResponse response;
  std::size_t cap = 0;
  bool over_cap = false;
  const std::function<bool()>* cancelled = nullptr;
  // Streamed: the head and the pieces go here, and nothing is kept.
  const HttpStream* stream = nullptr;
  bool head_given = false;
  bool refused = false;  // the stream's reader gave up
};

void give_head(Exchange& x) {
  if (x.head_given) return;
  x.head_given = true;
  HttpResponse head;
  head.status = x.response.status;
  head.headers = x.response.headers;
  x.stream->head(std::move(head));
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t bytes = size * n;
  if (x->stream) {
    give_head(*x);
    if (!x->stream->body(std::string_view(data, bytes))) {
      x->refused = true;
      return 0;
    }
    return bytes;
  }
  if (x->response.body.size() + bytes > x->cap) {
    x->over_cap = true;
    return 0;
  }
  x->response.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    x->response.headers.clear();  // a new head (after 100 Continue)
    // "HTTP/1.1 200 OK": the status is the second word.
    const auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    x->response.status = status;
    return size * n;
  }
  // The blank line ends a head; a final one (not 1xx) is what a stream's reader gets.
  if (line.empty()) {
    if (x->stream && x->response.status >= 200) give_head(*x);
    return size * n;
  }
  if (x->head_given) return size * n;  // trailers
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string name = text::ascii_lowered(line.substr(0, colon));
  // The body's room taken at once: growing a large body piece by piece costs a page fault for
  // each page several times over.
  if (name == "content-length" && !x->stream) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size() && length <= x->cap) x->response.body.reserve(length);
  }
  x->response.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (ovist_runtime::blocking_abandoned()) return 1;
  return x->cancelled && *x->cancelled && (*x->cancelled)() ? 1 : 0;
}

// Runs the exchange into `x`; the transport failure's description otherwise.
std::expected<void, std::string> perform(const HttpOptions& options, const HttpRequest& request, Exchange& x) {
  if (ovist_runtime::blocking_abandoned()) return std::unexpected(std::string("the request was cancelled"));
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(std::string("couldn't start an HTTP exchange"));
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [n, v] : request.headers) headers = curl_slist_append(headers, (n + ": " + v).c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Through a proxy (libcurl reads https_proxy and the like) an https exchange starts with the
  // proxy's own answer to CONNECT: that head is not the server's and must not reach the caller.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L << 10);  // fewer reads for large bodies (the default is 16 KiB)
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (x.over_cap) return std::unexpected(std::string("the answer's body is over its size limit"));
  if (x.refused) return std::unexpected(std::string("the answer's reader gave up"));
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("the request was cancelled"));
    // The error buffer may name the address with its query: the generic text instead.
    return std::unexpected(std::string(*error ? error : curl_easy_strerror(rc)));
  }
  x.response.status = static_cast<int>(status);
  return {};
}

}  // namespace

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request, const std::function<bool()>& cancelled) const {
  Exchange x;
  x.cap = options_.body_cap;
  x.cancelled = &cancelled;
  if (auto done = perform(options_, request, x); !done) return std::unexpected(std::move(done.error()));
  return std::move(x.response);
}

std::expected<void, std::string> HttpClient::stream(const HttpRequest& request, const HttpStream& to,
                                                    const std::function<bool()>& cancelled) const {
  Exchange x;
  x.cancelled = &cancelled;
  x.stream = &to;
  if (auto done = perform(options_, request, x); !done) return done;
  give_head(x);  // an answer whose head never ended in a blank line
  return {};
}

}  // namespace ovist_desktop::cloud

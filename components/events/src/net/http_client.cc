// The HTTP client over libcurl's easy interface.
#include "events/net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <mutex>

#include "runtime/blocking.h"
#include "runtime/files/read_file.h"

namespace ovist_events::net {
namespace {

// A bundle of a few root certificates; a larger file is none.
constexpr std::size_t kMaxRootCertificateBytes = 4 << 20;

// libcurl's global setup has to be done before an easy handle is made. call_once runs it for the
// first client built and makes clients built at the same time on other threads wait until it is
// done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the reply across calls of on_data. The flag is needed because libcurl reports a stopped
// write as a plain write error, which does not say that the size was the cause.
struct Body {
  std::string text;
  bool too_large = false;
};

// libcurl may call this many times for one reply. Returning fewer bytes than were offered makes it
// abort the transfer, so 0 stops a body that grows past the cap even when no length was declared.
// A body of exactly kMaxBody bytes still passes.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > kMaxBody) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

// Requests of every client wait here, off the io_context's threads.
ovist_runtime::BlockingPool& request_pool() {
  static ovist_runtime::BlockingPool pool(4);
  return pool;
}

struct EasyClose {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<HttpClient, HttpError> HttpClient::build(HttpOptions options) {
  global_init();
  if (options.pinned_root) {
    // Checked here as the library will read it, so that a FIFO or an endless file at the name is
    // refused now rather than waited on by every request.
    auto root = ovist_runtime::files::read_regular_file(*options.pinned_root, {.max_bytes = kMaxRootCertificateBytes, .follow_link = true});
    if (!root) return std::unexpected(HttpError{fmt::format("cannot read the root certificate {}: {}", options.pinned_root->string(), root.error().message)});
  }
  // Only the path of the pinned root is kept. The bytes read above are dropped, and get() gives
  // the path to libcurl anew for each request.
  return HttpClient(std::move(options));
}

std::expected<HttpResponse, HttpError> HttpClient::get(const std::string& url) const {
  std::unique_ptr<CURL, EasyClose> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpError{"cannot create a request"});
  CURL* c = curl.get();
  // body and error are handed to libcurl by address, so both must live until curl_easy_perform
  // returns.
  Body body;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Requests run on pool threads, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed: a 302 comes back as an ordinary response with that status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // A declared length over the cap is refused before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.verify_peer ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.verify_host ? 2L : 0L);
  std::string root;
  if (options_.pinned_root) {
    root = options_.pinned_root->string();
    curl_easy_setopt(c, CURLOPT_CAINFO, root.c_str());
    // Clears a certificate directory that libcurl may have built in, so that only the pinned file
    // supplies roots.
    curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  if (!options_.use_system_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // The asterisk matches every host, so a proxy named in the environment is bypassed too.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (options_.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent->c_str());
  const CURLcode rc = curl_easy_perform(c);
  // Tested before the general failure, since a transfer stopped by on_data also ends with an error
  // code and would otherwise be reported as a write error.
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpError{fmt::format("reply body larger than {} bytes", kMaxBody)});
  if (rc != CURLE_OK)
    return std::unexpected(HttpError{fmt::format("error sending request for url ({}): {}", redact_url(url),
                                                 error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)))});
  HttpResponse out;
  // A status such as 404 is still a successful result here; callers must look at it themselves.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(body.text);
  return out;
}

ovist_runtime::Task<std::expected<HttpResponse, HttpError>> HttpClient::get_async(std::string url) const {
  // The job owns copies of the client and the URL, so it does not depend on this object staying
  // alive while it waits in the pool.
  auto job = request_pool().spawn([client = *this, url = std::move(url)] { return client.get(url); });
  // Two failures are possible: the outer one is the job's own, the inner one is the error get()
  // returned.
  auto done = co_await job.join();
  if (!done) co_return std::unexpected(HttpError{done.error().message()});
  co_return std::move(*done);
}

std::string redact_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) {
    // Not a URL: keep what comes before any query or fragment.
    return std::string(url.substr(0, url.find_first_of("?#")));
  }
  boost::urls::url u(*parsed);
  u.remove_userinfo();
  u.remove_query();
  u.remove_fragment();
  return std::string(u.buffer());
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(h, ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  return addr.to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace ovist_events::net

// Bytes a client sends the local API: request heads and bodies read the way each connection's
// session reads them (Beast's parser, a read buffer of the longest head and its slack, the head and
// body limits of the server), one request after another while they read; then the pieces of each
// request that the routes read: the path and its percent-escapes, the query's time window, the
// range header against a few file sizes, and the conditional dates.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "byte_range.h"
#include "http_date.h"
#include "query.h"
#include "support/api_requests.h"
#include "support/pieces.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace ovist_recorder::api;

// Pipelined requests in one input worth reading.
constexpr int kRequests = 16;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

void read_pieces(const http::request<http::string_body>& req) {
  const std::string_view target = view(req.target());
  std::string_view path = path_of(target);
  while (!path.empty()) {
    const auto slash = path.find('/');
    (void)percent_decode(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  (void)query_of(target);
  (void)read_window(target);
  if (auto it = req.find(http::field::range); it != req.end()) {
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000},
                                     std::numeric_limits<std::uint64_t>::max()}) {
      const auto outcome = parse_range(view(it->value()), size);
      if (const auto* r = std::get_if<ByteRange>(&outcome)) {
        // A range the server serves lies inside the file.
        if (r->first > r->last || r->last >= size) std::abort();
      }
    }
  }
  for (const auto field : {http::field::if_modified_since, http::field::if_unmodified_since}) {
    if (auto it = req.find(field); it != req.end()) {
      if (const auto t = parse_http_date(view(it->value()))) {
        // The date the server would write for it reads back as the same instant.
        if (parse_http_date(format_http_date(*t)) != t) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  halvane_fuzz::read_api_requests(halvane_fuzz::text_of(data, size), kRequests, read_pieces);
  return 0;
}

// The front of the local API: each request a client's bytes make (read as the server's sessions
// read them, with its limits) decided on as the server decides it, against the recorder's token: the
// route table, the token guard, the Origin check and CORS, the upgrade checks. A guarded route or
// the upgrade is reached only with the token; a reply names in its CORS header only an allowed
// origin, the request's own; no header of a reply holds a line break.
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "admission.h"
#include "support/api_requests.h"
#include "support/pieces.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace ovist_recorder::api;

// As the token file holds it: 64 lower-case hexadecimal characters.
constexpr std::string_view kToken = "5f1d3c9a0b7e4d2c8a6f0e1b3d5c7a9e2f4b6d8c0a1e3f5b7d9c2e4a6b8d0f1c";
// Pipelined requests in one input worth reading.
constexpr int kRequests = 16;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

bool has_token(const Request& req) {
  const auto presented = request_token(req);
  return presented && *presented == kToken;
}

// The CORS header of a reply names the request's own Origin, and only an allowed one.
void check_origin(const Request& req, const std::optional<std::string>& named) {
  if (!named) return;
  const auto it = req.find(http::field::origin);
  if (it == req.end() || view(it->value()) != *named || !origin_allowed(*named)) std::abort();
}

void check_reply(const Request& req, Reply& reply) {
  std::visit(
      [&](auto& res) {
        if (const auto it = res.find(http::field::access_control_allow_origin); it != res.end())
          check_origin(req, std::string(view(it->value())));
        // Nothing the request sent can end a header line early or start another.
        for (const auto& field : res)
          if (!is_header_text(view(field.value()))) std::abort();
      },
      reply);
}

void admit_one(const Request& req) {
  auto admitted = admit(kToken, req);
  if (auto* reply = std::get_if<Reply>(&admitted)) {
    check_reply(req, *reply);
  } else if (const auto* upgrade = std::get_if<Upgrade>(&admitted)) {
    if (!has_token(req) || req.method() != http::verb::get) std::abort();
    check_origin(req, upgrade->allow_origin);
  } else {
    const auto& dispatch = std::get<Dispatch>(admitted);
    if (!has_token(req)) std::abort();
    check_origin(req, dispatch.allow_origin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  halvane_fuzz::read_api_requests(halvane_fuzz::text_of(data, size), kRequests, admit_one);
  return 0;
}

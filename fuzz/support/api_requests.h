// The requests a client's bytes make, read as each connection of the local API reads them: Beast's
// parser with the server's head limit and body cap, a read buffer of the longest head and its
// slack, one request after another while the connection is kept (at most `most`).
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <string_view>

#include "recorder/config/limits.h"
#include "support/sent_bytes.h"

namespace halvane_fuzz {

template <class OnRequest>
void read_api_requests(std::string_view bytes, int most, OnRequest on_request) {
  namespace http = boost::beast::http;
  using namespace ovist_recorder::api;
  const ovist_recorder::config::ServerLimits limits{};
  SentBytes sent(bytes);
  boost::beast::flat_buffer buffer(limits.head_bytes + ovist_recorder::config::kReadSlack);
  for (int i = 0; i < most; ++i) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.head_bytes));
    parser.body_limit(ovist_recorder::config::kRequestBodyLimit);
    boost::beast::error_code ec;
    http::read_header(sent.stream(), buffer, parser, ec);
    if (ec) break;
    http::read(sent.stream(), buffer, parser, ec);
    if (ec) break;
    const auto req = parser.release();
    on_request(req);
    if (!req.keep_alive()) break;
  }
}

}  // namespace halvane_fuzz

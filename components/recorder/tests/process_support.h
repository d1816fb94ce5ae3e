// What tests of the running ovist-recorder program use besides the process itself: a plain
// WebSocket client of /v1/ws and a plain HTTP GET, whose every read and write gives up after
// 10 s, and a read-only look into the program's library file.
#pragma once

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

namespace ovist_recorder::testing {

// The port of "ovist-recorder (simulated) listening on http://127.0.0.1:P" in the output (or
// of the capturing recorder's line without "(simulated)"), or -1.
inline int listening_port(const std::string& out) {
  std::smatch m;
  static const std::regex line(R"(ovist-recorder (?:\(simulated\) )?listening on http://127\.0\.0\.1:(\d+)\n)");
  if (!std::regex_search(out, m, line)) return -1;
  return std::stoi(m[1]);
}

class WsClient {
 public:
  WsClient(int port, const std::string& token) {
    namespace asio = boost::asio;
    ws_.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                                     static_cast<std::uint16_t>(port)));
    const timeval limit{10, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/v1/ws?token=" + token);
  }
  // The next text message, or "close <code>" once the server closed, or "error <text>".
  std::string read() {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec == boost::beast::websocket::error::closed) return "close " + std::to_string(ws_.reason().code);
    if (ec) return "error " + ec.message();
    return boost::beast::buffers_to_string(buffer.data());
  }
  void send(int id, const std::string& command) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(fmt::format(R"({{"id":{},"command":{}}})", id, command)));
  }
  // The response to request `id`, skipping events.
  std::string request(int id, const std::string& command) {
    send(id, command);
    for (int i = 0; i < 50; ++i) {
      std::string message = read();
      if (message.find(fmt::format(R"("id":{})", id)) != std::string::npos || message.starts_with("close") ||
          message.starts_with("error"))
        return message;
    }
    return "no response";
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
};

// GET `target` with the bearer token on 127.0.0.1:`port`: the status code and the body; 0 and
// the error's text when the exchange failed.
inline std::pair<unsigned, std::string> http_get(int port, const std::string& target, const std::string& token) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::beast::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)),
                 ec);
  if (ec) return {0, ec.message()};
  const timeval limit{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + token);
  http::write(socket, request, ec);
  if (ec) return {0, ec.message()};
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256U << 20);
  http::read(socket, buffer, parser, ec);
  if (ec) return {0, ec.message()};
  return {parser.get().result_int(), parser.get().body()};
}

// The first column of every row of `sql` over the library file `db`, joined by commas.
inline std::string query_text(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += ",";
        const auto* text = sqlite3_column_text(st, 0);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return out;
}

}  // namespace ovist_recorder::testing

// A stand-in for the Corvane account service: plain HTTP on 127.0.0.1 with port 0, serving the
// token exchange (POST of the token path), the profile (GET v1/shared/profile) and the round
// statistics (GET v1/discovery/roundstats) under the API base. Each route answers a scripted
// status and body, by default a signed-in token (claims `exp` and `sub`, `expires_in` 3600), the
// name "Player#0042" and two rounds that end at the request; a reply may be held until released.
// Every request is logged. Test support only: in-process, or as the program corvane-stand-in,
// which also takes its script over POST /stand-in/script/{route} and shows its log at
// GET /stand-in/log.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ovist_corvane::testing {

class StandInCorvane {
 public:
  enum class Route { token, profile, rounds };

  struct Seen {
    Route route = Route::token;
    std::string method;
    std::string target;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  struct Reply {
    unsigned status = 200;
    std::string body;
    // Answered only once `release()` is called (or the stand-in stops).
    bool held = false;
    std::string content_type = "application/json";
  };

  StandInCorvane();
  StandInCorvane(const StandInCorvane&) = delete;
  StandInCorvane& operator=(const StandInCorvane&) = delete;
  ~StandInCorvane();

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:{port}/oauth/token" and "http://127.0.0.1:{port}/api/".
  std::string token_url() const;
  std::string api_url() const;

  // Every later request of the route gets `reply` (none: the default again).
  void script(Route route, std::optional<Reply> reply);
  // The next request of the route gets `reply`, ahead of the scripted one; several queue up.
  void script_next(Route route, Reply reply);
  // Held replies go out.
  void release();

  std::vector<Seen> seen() const;
  std::size_t count(Route route) const;
  // Waits up to `timeout` for `n` requests of the route; false when they did not come.
  bool wait_for(Route route, std::size_t n, std::chrono::milliseconds timeout) const;

  // The default replies, for tests that script variations of them.
  static std::string access_token(std::int64_t exp_seconds, std::string_view sub);
  static std::string token_body(std::string_view access, std::optional<std::int64_t> expires_in = 3600);
  static std::string rounds_body(std::int64_t now_ms);

 private:
  void accept();
  void serve(boost::asio::ip::tcp::socket socket);
  Reply answer(Route route, const Seen& seen);
  std::optional<std::string> control(const std::string& method, const std::string& target, const std::string& body);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread io_thread_;
  std::vector<std::thread> connections_;  // the io thread only, until it ended
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;                             // m_
  std::uint64_t releases_ = 0;                        // m_
  std::map<Route, Reply> scripted_;                   // m_
  std::map<Route, std::deque<Reply>> next_;           // m_
  std::vector<Seen> seen_;                            // m_
};

}  // namespace ovist_corvane::testing

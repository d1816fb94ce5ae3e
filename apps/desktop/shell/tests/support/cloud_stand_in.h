// A stand-in Halvane Cloud on 127.0.0.1, port 0, for the shell's tests: the sign-in's login and
// token routes (the proof key checked), the bearer-checked account routes the pages call, and
// faults on demand. Serves one connection at a time on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovist_desktop::testing {

struct StandInAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class CloudStandIn {
 public:
  CloudStandIn();
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  std::string origin() const;  // "http://127.0.0.1:{port}"
  std::uint16_t port() const { return port_; }

  // The login route answers with `error` instead of a code.
  void fail_login(std::string error);
  // The token route answers this instead of a session (once).
  void answer_token(StandInAnswer answer);
  // The tokens the account routes accept.
  void accept_token(std::string token);

  // The media routes (clips, sessions, playback pieces) redirect to storage, which serves `bytes` with ranges. `relative` gives a
  // relative location. `expire_storage` makes the current storage address answer 403 from now on,
  // and the next redirect hand out a fresh one.
  void media(std::string bytes, bool relative);
  void expire_storage();
  // Storage answers no range starting at or past `from` until `release_media` (at most 30 s): a
  // media route that stops sending after its first window.
  void hold_media_from(std::size_t from);
  void release_media();
  // GET /page.html answers `html`: a page of this stand-in's origin, which is not the shell's.
  void page(std::string html);
  // The speed test's download, GET /v1/ingest/speedtest/download?bytes={n}: n bytes at `bits`
  // a second (none: as fast as they go); with `stall_after`, that many and then nothing more
  // while the client stays.
  void speed_test(std::optional<std::uint64_t> bits, std::optional<std::size_t> stall_after = std::nullopt);
  // The bytes of speed-test downloads sent so far.
  std::uint64_t speed_test_sent() const { return speed_test_sent_.load(); }

  // The request targets, authorization and range headers seen, in order.
  struct Seen {
    std::string method, target, authorization, range;
  };
  std::vector<Seen> seen();

 private:
  StandInAnswer handle(const std::string& method, const std::string& target, const std::string& authorization, const std::string& range,
                       const std::string& body, std::string& location, std::string& content_range);
  void serve();
  // Writes the speed test's download of `bytes` on `fd` as its settings say.
  void send_speed_test(int fd, std::uint64_t bytes);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable released_;
  std::optional<std::size_t> hold_from_;
  std::optional<std::string> login_error_;
  std::optional<StandInAnswer> token_answer_;
  std::map<std::string, std::string> challenges_;  // code → challenge
  std::vector<std::string> tokens_;
  std::vector<Seen> seen_;
  int issued_ = 0;
  std::string media_;
  std::string page_;
  std::optional<std::uint64_t> speed_test_bits_;
  std::optional<std::size_t> speed_test_stall_;
  std::atomic<std::uint64_t> speed_test_sent_{0};
  bool relative_ = false;
  int storage_generation_ = 1;
};

}  // namespace ovist_desktop::testing

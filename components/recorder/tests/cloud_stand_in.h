// A stand-in for the Halvane Cloud API: a plain HTTP server on 127.0.0.1 with port 0, one thread
// a connection, answering each request with what the test's handler gives and keeping every
// request it saw. A reply may be held back; the wait ends early when the stand-in stops.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovist_recorder::testing {

// Runs a small HTTP server whose replies come from a callback. One io thread accepts connections
// and hands each to its own thread, which reads a single request, records it, calls the handler,
// waits out the reply's delay and closes. The mutex guards the record and the stop flag, not the
// handler: it may run on several threads at once and must protect its own state. The destructor
// wakes delayed replies and joins all threads.
class StandInCloud {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  struct Reply {
    explicit Reply(unsigned s = 200, std::string b = {}, std::string type = "application/json")
        : status(s), body(std::move(b)), content_type(std::move(type)) {}
    unsigned status;
    std::string body;
    std::string content_type;
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Handler = std::function<Reply(const Seen&)>;

  // The port is read and the first accept queued before the thread starts. Without queued work
  // io_.run() would return at once, and port_ needs no lock because it no longer changes.
  explicit StandInCloud(Handler handler) : handler_(std::move(handler)) {
    namespace asio = boost::asio;
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    io_thread_ = std::thread([this] { io_.run(); });
  }
  StandInCloud(const StandInCloud&) = delete;
  StandInCloud& operator=(const StandInCloud&) = delete;
  ~StandInCloud() {
    {
      std::lock_guard lk(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    // Closing is posted because the acceptor belongs to the io thread once that runs. The io
    // thread is joined first, so connections_ can no longer grow while it is walked.
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_thread_.join();
    for (auto& t : connections_) t.join();
  }

  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const {
    std::lock_guard lk(m_);
    return seen_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
      // Closing the acceptor ends the pending accept with an error. Not queueing another leaves
      // io_ without work, so run() returns.
      if (ec) return;
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
      accept();
    });
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    Seen seen{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A header sent twice keeps its last value.
      seen.headers[name] = std::string(field.value());
    }
    {
      std::lock_guard lk(m_);
      // Recorded before the handler runs, so seen() shows a request even while its reply is held
      // back.
      seen_.push_back(seen);
    }
    Reply reply = handler_(seen);
    if (reply.delay.count() > 0) {
      std::unique_lock lk(m_);
      // The predicate covers a stop that came before the wait began and also spurious wakeups.
      cv_.wait_for(lk, reply.delay, [&] { return stopping_; });
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    res.set(http::field::content_type, reply.content_type);
    // set() replaces, so a content type listed in `headers` wins over content_type.
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.keep_alive(false);
    res.body() = reply.body;
    // Computes Content-Length from the body, so it must follow the assignment of the body.
    res.prepare_payload();
    // The error_code overload keeps a client that has already hung up from throwing, which would
    // end the process from this thread.
    http::write(socket, res, ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread io_thread_;
  std::vector<std::thread> connections_;  // the io thread only, until it ended
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;    // m_
  std::vector<Seen> seen_;   // m_
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
inline unsigned short closed_port() {
  boost::asio::io_context io;
  // Port 0 makes the system choose a free port, and the number is read before the close.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = a.local_endpoint().port();
  a.close();
  return port;
}

}  // namespace ovist_recorder::testing

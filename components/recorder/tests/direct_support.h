// Helpers of the direct-playback tests: a clock the test moves by hand, a host resolver whose
// answers (and stalls) the test scripts, plain UDP sockets of the test's own with a STUN server
// over one, and running one test again inside a network namespace of its own.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/clock.h"
#include "recorder/cloud/playback/direct/platform/host_resolver.h"
#include "runtime/time.h"
#include "runtime/watch.h"
#include "webrtc/stun.h"

extern char** environ;

namespace ovist_recorder::cloud::playback::direct::testing {

using namespace std::chrono_literals;

// Time moves only when the test says so. Records the instant of every sleep and counts the
// sleeps under way.
class ManualClock final : public Clock {
 public:
  static constexpr time_point kStart = time_point{} + std::chrono::hours(1000);

  ManualClock() : tx_(ovist_runtime::watch::channel(kStart).first) {}

  time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }

  ovist_runtime::Task<void> sleep_until(time_point at) override {
    ovist_runtime::watch::Receiver<time_point> rx = subscribe(at);
    struct Leave {
      ManualClock* clock;
      ~Leave() {
        std::lock_guard lock(clock->m_);
        --clock->sleeping_;
      }
    } leave{this};
    while (*rx.borrow() < at)
      if (!co_await rx.changed()) co_return;
  }

  void advance(duration by) {
    std::lock_guard lock(m_);
    now_ += by;
    tx_.send(now_);
  }
  std::vector<time_point> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }
  std::size_t sleeping() const {
    std::lock_guard lock(m_);
    return sleeping_;
  }

 private:
  ovist_runtime::watch::Receiver<time_point> subscribe(time_point at) {
    std::lock_guard lock(m_);
    sleeps_.push_back(at);
    ++sleeping_;
    return tx_.subscribe();
  }

  mutable std::mutex m_;
  time_point now_ = kStart;
  ovist_runtime::watch::Sender<time_point> tx_;
  std::vector<time_point> sleeps_;
  std::size_t sleeping_ = 0;
};

// Answers by host name: addresses, an error text, or (a host not in the table) a lookup that
// never finishes. Records the hosts asked for.
class ScriptedHostResolver final : public HostResolver {
 public:
  using Answer = std::expected<std::vector<net::SocketAddress>, std::string>;
  explicit ScriptedHostResolver(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}

  ovist_runtime::Task<Answer> lookup(std::string host, std::uint16_t port) override {
    std::optional<Answer> answer;
    {
      std::lock_guard lock(m_);
      asked_.push_back(host);
      if (const auto it = answers_.find(host); it != answers_.end()) answer = it->second;
    }
    if (!answer) {
      co_await ovist_runtime::time::sleep(std::chrono::hours(1));  // abandoned long before
      co_return std::unexpected("stalled");
    }
    if (*answer)
      for (auto& a : **answer) std::visit([port](auto& v) { v.port = port; }, a);
    co_return *answer;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(m_);
    return asked_;
  }

 private:
  mutable std::mutex m_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> asked_;
};

using Bytes = std::vector<std::uint8_t>;

inline net::SocketAddress v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return net::Ipv4SocketAddress{.address = ip, .port = port};
}
inline net::SocketAddress v6(std::string_view text, std::uint16_t port = 0) {
  return from_endpoint({boost::asio::ip::make_address_v6(std::string(text)), port});
}

// A plain UDP socket of the test's own (a viewer's end, a decoy candidate, a STUN server's),
// bound to `at` (port 0: the system picks).
class UdpEnd {
 public:
  explicit UdpEnd(const net::SocketAddress& at = v4({127, 0, 0, 1}, 0)) {
    auto endpoint = to_endpoint(at);
    fd_ = ::socket(endpoint.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())), 0) << net::to_string(at);
    socklen_t size = static_cast<socklen_t>(endpoint.capacity());
    ::getsockname(fd_, endpoint.data(), &size);
    endpoint.resize(size);
    address_ = from_endpoint(endpoint);
  }
  ~UdpEnd() { ::close(fd_); }
  UdpEnd(const UdpEnd&) = delete;
  UdpEnd& operator=(const UdpEnd&) = delete;

  const net::SocketAddress& address() const { return address_; }
  void send(const net::SocketAddress& to, std::span<const std::uint8_t> bytes) const {
    const auto endpoint = to_endpoint(to);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, endpoint.data(), static_cast<socklen_t>(endpoint.size()));
  }
  // The next datagram and its sender, if one comes within `wait`.
  std::optional<std::pair<Bytes, net::SocketAddress>> receive(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Bytes b(65536);
    boost::asio::ip::udp::endpoint from;
    socklen_t size = static_cast<socklen_t>(from.capacity());
    const auto n = ::recvfrom(fd_, b.data(), b.size(), 0, from.data(), &size);
    if (n < 0) return std::nullopt;
    from.resize(size);
    b.resize(static_cast<std::size_t>(n));
    return std::pair(std::move(b), from_endpoint(from));
  }

 private:
  int fd_ = -1;
  net::SocketAddress address_;
};

// A STUN server of the tests on a thread of its own: it keeps every request (its size and
// sender) and answers a Binding Request with the address `mapped` makes of the sender, or stays
// silent; on demand a malformed reply with the same transaction goes first, or the reply twice.
class StunResponder {
 public:
  struct Options {
    std::function<net::SocketAddress(const net::SocketAddress&)> mapped;  // none: silent
    bool malformed_first = false;
    bool duplicate = false;
  };
  explicit StunResponder(const net::SocketAddress& at, Options options) : end_(at), options_(std::move(options)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~StunResponder() {
    done_ = true;
    thread_.join();
  }
  // "stun:127.0.0.1:P" or "stun:[::1]:P".
  std::string url() const { return "stun:" + net::to_string(end_.address()); }
  const net::SocketAddress& address() const { return end_.address(); }
  // The size and sender of every datagram received.
  std::vector<std::pair<std::size_t, net::SocketAddress>> requests() const {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void serve() {
    namespace codec = ovist_webrtc::stun;
    while (!done_) {
      auto got = end_.receive(std::chrono::milliseconds(20));
      if (!got) continue;
      const auto& [bytes, from] = *got;
      {
        std::lock_guard lock(m_);
        requests_.emplace_back(bytes.size(), from);
      }
      const auto header = codec::read_header(bytes);
      if (!options_.mapped || !header || header->type != codec::kBindingRequest) continue;
      const auto& id = header->transaction_id;
      if (options_.malformed_first) {
        // An XOR-MAPPED-ADDRESS of family 1 with 4 value bytes.
        Bytes bad = codec::Builder(codec::kBindingSuccess, id).add(codec::attribute::kXorMappedAddress, Bytes{0, 1, 0, 0}).finish();
        end_.send(from, bad);
      }
      const Bytes reply = codec::Builder(codec::kBindingSuccess, id).add_xor_address(to_stack(options_.mapped(from))).finish();
      end_.send(from, reply);
      if (options_.duplicate) end_.send(from, reply);
    }
  }

  UdpEnd end_;
  Options options_;
  mutable std::mutex m_;
  std::vector<std::pair<std::size_t, net::SocketAddress>> requests_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// An mDNS responder of the tests on port 5353 beside any other listener, joined to 224.0.0.251 on
// 127.0.0.1's interface (a namespace's lo with multicast on): it answers the A question of every
// query for one of its names with a multicast response, and counts the queries it saw.
class MdnsResponder {
 public:
  explicit MdnsResponder(std::map<std::string, std::array<std::uint8_t, 4>> names) : names_(std::move(names)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(5353);
    ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    ip_mreq group{};
    group.imr_multiaddr.s_addr = htonl(0xE00000FB);
    group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ready_ = ready_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    in_addr out{};
    out.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    const unsigned char ttl = 255;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    thread_ = std::thread([this] { serve(); });
  }
  ~MdnsResponder() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool ready() const { return ready_; }
  // Queries seen for `name` (without its trailing dot).
  std::size_t queries(const std::string& name) const {
    std::lock_guard lock(m_);
    const auto it = asked_.find(name);
    return it == asked_.end() ? 0 : it->second;
  }

 private:
  // The first question's name of a query, without its trailing dot; nothing for a response.
  static std::optional<std::string> question(const Bytes& m) {
    if (m.size() < 12 || (m[2] & 0x80) || m[5] == 0) return std::nullopt;
    std::string name;
    for (std::size_t at = 12; at < m.size();) {
      const std::size_t len = m[at];
      if (len == 0) return name;
      if (len > 63 || at + 1 + len > m.size()) return std::nullopt;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(m.data() + at + 1), len);
      at += 1 + len;
    }
    return std::nullopt;
  }
  static Bytes response(const std::string& name, const std::array<std::uint8_t, 4>& ip) {
    Bytes out{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    std::string_view rest = name;
    while (!rest.empty()) {
      const auto dot = rest.find('.');
      const auto label = rest.substr(0, dot);
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    out.insert(out.end(), {0, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4});
    out.insert(out.end(), ip.begin(), ip.end());
    return out;
  }
  void serve() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      Bytes b(9000);
      const auto n = ::recv(fd_, b.data(), b.size(), 0);
      if (n <= 0) continue;
      b.resize(static_cast<std::size_t>(n));
      const auto name = question(b);
      if (!name) continue;
      {
        std::lock_guard lock(m_);
        ++asked_[*name];
      }
      const auto it = names_.find(*name);
      if (it == names_.end()) continue;
      const Bytes answer = response(*name, it->second);
      sockaddr_in group{};
      group.sin_family = AF_INET;
      group.sin_port = htons(5353);
      group.sin_addr.s_addr = htonl(0xE00000FB);
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }
  }

  std::map<std::string, std::array<std::uint8_t, 4>> names_;
  int fd_ = -1;
  bool ready_ = false;
  mutable std::mutex m_;
  std::map<std::string, std::size_t> asked_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Runs the current test again, alone, in a new user and network namespace (`unshare -rn`) after
// the shell commands `setup` (such as `ip` ones) ran there. The child is told so and goes on with
// the test's body; the parent, once the child ended, has failed the test if the child failed.
enum class NamespaceRole { child, parent, refused };

inline NamespaceRole run_in_network_namespace(const std::string& setup) {
  if (std::getenv("HALVANE_TEST_NETNS")) return NamespaceRole::child;
  const auto spawn = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  };
  if (spawn({"/usr/bin/unshare", "-rn", "/bin/true"}) != 0) return NamespaceRole::refused;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string script = "set -e; " + setup + "; HALVANE_TEST_NETNS=1 exec \"$0\" \"$1\"";
  EXPECT_EQ(spawn({"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, self, filter}), 0)
      << "the test failed inside its network namespace";
  return NamespaceRole::parent;
}

// A viewer's offer in the newer form, without candidates; its ICE credentials are the test's.
inline std::string offer(std::string_view ufrag = "vwr1", std::string_view pwd = "viewerpassword0123456789") {
  return fmt::format(
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n"
      "a=fingerprint:sha-256 8B:E3:2B:11:5E:7F:CE:0B:4D:0F:8A:95:31:30:9E:4F:03:41:6C:7D:D1:E3:48:2B:5B:65:2F:50:67:C0:36:38\r\n"
      "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n",
      ufrag, pwd);
}

// The value of the first `a={name}:` line of an SDP text.
inline std::string attribute(const std::string& sdp, std::string_view name) {
  const std::regex line(fmt::format("a={}:([^\r\n]*)", name));
  std::smatch m;
  return std::regex_search(sdp, m, line) ? m[1].str() : std::string();
}

// The `candidate:` texts of an SDP text's `a=candidate` lines, in order.
inline std::vector<std::string> candidate_lines(const std::string& sdp) {
  std::vector<std::string> out;
  const std::regex line("a=(candidate:[^\r\n]*)");
  for (auto it = std::sregex_iterator(sdp.begin(), sdp.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The namespace of the direct-playback tests: lo with 127.0.0.1, a 10.x, a 169.254.x, an fd00::
// and an fe80:: address and multicast on (for mDNS); a veth pair left down, one end with a 10.y.
inline constexpr const char* kNamespace =
    "ip link set lo up; ip link set lo multicast on; ip addr add 10.77.0.1/24 dev lo; "
    "ip addr add 169.254.77.1/16 dev lo; ip -6 addr add fd00::77/64 dev lo nodad; "
    "ip -6 addr add fe80::77/64 dev lo nodad; ip link add v0 type veth peer name v1; ip addr add 10.88.0.1/24 dev v0";

}  // namespace ovist_recorder::cloud::playback::direct::testing

// Runs the rest of the test's body in a child of the test, inside a network namespace made by
// the shell commands `setup`; the parent only waits for it. Skips where no namespace can be made.
#define IN_NETWORK_NAMESPACE(setup)                                                                   \
  switch (::ovist_recorder::cloud::playback::direct::testing::run_in_network_namespace(setup)) {      \
    case ::ovist_recorder::cloud::playback::direct::testing::NamespaceRole::refused:                  \
      GTEST_SKIP() << "no network namespace here (unshare -rn is refused); the twins carry the cases"; \
    case ::ovist_recorder::cloud::playback::direct::testing::NamespaceRole::parent:                   \
      return;                                                                                         \
    case ::ovist_recorder::cloud::playback::direct::testing::NamespaceRole::child:                    \
      break;                                                                                          \
  }

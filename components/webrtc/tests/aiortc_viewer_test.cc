// The stack against a real viewer: python3-aiortc offers the channel "pieces" (in either SDP
// form), the test drives a connection over its own UDP socket on 127.0.0.1, and what aiortc
// received is checked byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "support/viewer_process.h"
#include "webrtc/connection.h"

namespace ovist_webrtc {
namespace {

using namespace std::chrono_literals;
using testing::hex;
using testing::unhex;
using testing::ViewerProcess;
using Clock = std::chrono::steady_clock;

// 33 × 65536 bytes. The 7-byte text ahead of the binary messages takes part of that room, so only
// 32 full messages fit beside it.
constexpr std::size_t kLimit = 2162688;
// Bounds each run_until call, not a whole test.
constexpr auto kHangGuard = 60s;

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr);
  return hex(std::string_view(reinterpret_cast<const char*>(md), size));
}

// Owns a fresh directory and removes it with its contents. The tests declare it before the viewer,
// so it is destroyed after the viewer that writes into it.
struct TempDir {
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "webrtc-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer and
    // its result is copied to path.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// The test's side of the connection: one UDP socket on 127.0.0.1 that the stack's datagrams
// leave from and arrive at.
class Side {
 public:
  Side() {
    // Non-blocking, so that pass can read until the queue is empty without getting stuck on the
    // last call.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind asked for port 0, so the kernel chose one; it has to be read back before the
    // candidate can name it.
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    local_ = SocketAddress::v4({127, 0, 0, 1}, ntohs(a.sin_port));
    auto c = Connection::create(Config{.buffered_limit = kLimit}, Clock::now());
    EXPECT_TRUE(c);
    connection_ = std::move(*c);
    // Added before any offer is accepted, so the answer can list this candidate.
    EXPECT_TRUE(connection_->add_local_candidate(*host_candidate(local_, "udp")));
  }
  ~Side() { ::close(fd_); }

  Connection& connection() { return *connection_; }
  // Events pile up over the whole test and are not removed when looked at, so the tests can search
  // the list again for different kinds.
  std::vector<Event>& events() { return events_; }
  // Why the stack refused datagrams, in order.
  const std::vector<std::string>& refusals() const { return refusals_; }

  // Sends what the stack produced and keeps its events; gives its deadline.
  Instant drain() {
    // poll_output hands over one thing per call: a datagram to send, an event, or the instant at
    // which the stack wants to be called again. That instant ends the loop.
    for (;;) {
      auto out = connection_->poll_output();
      EXPECT_TRUE(out) << out.error().message;
      // The expectation above has already failed the test; a near deadline just lets the caller's
      // loop carry on until its own end.
      if (!out) return Clock::now() + 10ms;
      if (auto* t = std::get_if<Transmit>(&*out)) {
        EXPECT_EQ(t->source, local_);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // The socket is IPv4, so four bytes are the whole address. They are already in network
        // order; only the port needs converting.
        std::memcpy(&to.sin_addr, t->destination.ip.data(), 4);
        to.sin_port = htons(t->destination.port);
        ::sendto(fd_, t->bytes.data(), t->bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      } else if (auto* e = std::get_if<Event>(&*out)) {
        events_.push_back(std::move(*e));
      } else {
        return std::get<Instant>(*out);
      }
    }
  }

  // One pass: drain, wait for a datagram, the viewer's output or the deadline, feed the stack.
  void pass(ViewerProcess& viewer) {
    // Draining comes before the wait, so replies to the previous pass's datagrams go out before
    // the test sleeps.
    const Instant deadline = drain();
    // Rounded up, since rounding down would turn the last 0.4 ms into a wait of 0 and spin until
    // the deadline. A deadline already past gives a negative count, which poll would take as
    // waiting without end; the clamp below makes it 0 and also caps the wait at 100 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fds[2] = {{fd_, POLLIN, 0}, {viewer.output_fd(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait.count(), 0, 100)));
    std::uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
      // Normally the queue is empty here. A datagram of zero bytes gives 0, not a negative result,
      // and goes on to classify, which refuses it.
      if (n < 0) break;
      std::array<std::uint8_t, 4> ip{};
      std::memcpy(ip.data(), &from.sin_addr, 4);
      const std::span<const std::uint8_t> bytes(buf, static_cast<std::size_t>(n));
      const auto kind = classify(bytes);
      if (!kind) continue;
      const auto r =
          connection_->handle_receive(Received{Clock::now(), SocketAddress::v4(ip, ntohs(from.sin_port)), local_, *kind, bytes});
      // Kept instead of failing the test at once, because the certificate test expects a refusal
      // and looks for its text.
      if (!r) refusals_.push_back(r.error().message);
    }
    viewer.read_available();
    // This is the deadline from the start of the pass. If the datagrams just handled changed it,
    // the next drain brings the new one.
    if (Clock::now() >= deadline) (void)connection_->handle_timeout(Clock::now());
  }

 private:
  int fd_ = -1;
  SocketAddress local_;
  std::unique_ptr<Connection> connection_;
  std::vector<Event> events_;
  std::vector<std::string> refusals_;
};

// Runs passes until `done` holds; false after the hang guard or once the viewer has exited.
bool run_until(Side& side, ViewerProcess& viewer, const std::function<bool()>& done) {
  const auto until = Clock::now() + kHangGuard;
  // `done` is asked before each pass, so a condition that already holds costs no pass. It is also
  // asked once more before an ended viewer counts as failure, so output that was already read is
  // not lost. Callers use it to do work too, such as taking lines or writing messages.
  while (!done()) {
    if (Clock::now() > until || viewer.ended()) return false;
    side.pass(viewer);
  }
  return true;
}

std::string wait_line(Side& side, ViewerProcess& viewer) {
  std::optional<std::string> line;
  // The lambda stores the line it takes, because next_line removes it from the viewer's output. On
  // failure the result is an empty string, and the caller's own check of the line fails in turn.
  EXPECT_TRUE(run_until(side, viewer, [&] { return (line = viewer.next_line()).has_value(); }));
  return line.value_or("");
}

// Offers and answers; gives the answer's text.
std::string connect(Side& side, ViewerProcess& viewer) {
  const std::string offer_line = wait_line(side, viewer);
  EXPECT_TRUE(offer_line.starts_with("offer ")) << offer_line;
  // SDP spans several lines while the viewer is spoken to one line at a time, so offer and answer
  // travel as hex. The 6 skips "offer ".
  const auto offer = parse_offer(unhex(offer_line.substr(6)));
  EXPECT_TRUE(offer) << offer.error().message;
  const auto answer = side.connection().accept_offer(*offer);
  EXPECT_TRUE(answer) << answer.error().message;
  const std::string text = write_answer(*answer);
  viewer.write_line("answer " + hex(text));
  return text;
}

// Gives the first channel opened and leaves the events in place, so it can serve as a condition
// and then be asked again for the value.
std::optional<ChannelId> opened(const std::vector<Event>& events) {
  for (const auto& e : events)
    if (const auto* o = std::get_if<event::ChannelOpen>(&e)) return o->id;
  return std::nullopt;
}

// The parameter is the SDP form that the viewer is told to offer.
class AiortcViewer : public ::testing::TestWithParam<const char*> {};

TEST_P(AiortcViewer, ReceivesEveryMessageByteForByte) {
  TempDir dir;
  const auto out = dir.path / "received";
  ViewerProcess viewer({"--form", GetParam(), "--greet", "--out", out.string()});
  ASSERT_TRUE(viewer.started());
  Side side;
  const std::string answer = connect(side, viewer);
  // The answer keeps the offer's form.
  if (std::string_view(GetParam()) == "sctpmap") {
    EXPECT_NE(answer.find("m=application 9 DTLS/SCTP 5000\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=sctpmap:5000 webrtc-datachannel"), std::string::npos) << answer;
  } else {
    EXPECT_NE(answer.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=sctp-port:5000\r\n"), std::string::npos) << answer;
  }

  ASSERT_TRUE(run_until(side, viewer, [&] { return opened(side.events()).has_value(); }));
  const ChannelId id = *opened(side.events());
  for (const auto& e : side.events())
    if (const auto* o = std::get_if<event::ChannelOpen>(&e)) {
      EXPECT_EQ(o->label, "pieces");
    }

  // A text, 40 full binary messages and a short one, and the closing text.
  std::mt19937 random(7);
  // Collects the binary messages only; the texts "piece 0" and "end" are not part of the file or
  // the hash.
  std::string sent;
  std::deque<std::pair<bool, std::string>> queue{{false, "piece 0"}};
  // 40 × 65536 + 12345 = 2633785 bytes, more than kLimit, so the queue cannot go out in one burst
  // and the test has to wait for acknowledgements.
  for (int i = 0; i < 41; ++i) {
    std::string m(i < 40 ? 65536 : 12345, '\0');
    for (char& c : m) c = static_cast<char>(random());
    sent += m;
    queue.emplace_back(true, std::move(m));
  }
  queue.emplace_back(false, "end");

  auto channel = side.connection().channel(id);
  ASSERT_TRUE(channel);
  // One byte over the largest message the viewer takes. This is an error, unlike not_accepted,
  // which only means that there is no room yet. The buffered count checked after the first burst
  // shows that the refused message left nothing behind.
  const std::string too_big(65537, 'x');
  const auto refused = channel->write(true, {reinterpret_cast<const std::uint8_t*>(too_big.data()), too_big.size()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "a message of 65537 bytes is over the viewer's limit of 65536 bytes");

  // The first burst fills the room under the limit and no more: the text and 32 binary messages.
  bool first_burst = true;
  auto write_some = [&] {
    // Looked up on each call, because the channel may have gone since the last pass.
    auto ch = side.connection().channel(id);
    if (!ch) return;
    std::size_t accepted = 0;
    while (!queue.empty()) {
      const auto& [binary, bytes] = queue.front();
      const auto r = ch->write(binary, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      ASSERT_TRUE(r) << r.error().message;
      // The message stays at the front and is tried again on a later pass, which keeps the order.
      // `bytes` refers to that front element, so it is popped only after the write.
      if (*r == WriteOutcome::not_accepted) break;
      queue.pop_front();
      ++accepted;
    }
    if (first_burst) {
      // The buffer holds 7 + 32 × 65536 = 2097159 bytes by now. Another full message would make
      // 2162695, which is 7 over kLimit.
      EXPECT_EQ(accepted, 33u);
      EXPECT_EQ(ch->buffered(), 7u + 32u * 65536u);
      first_burst = false;
    }
    EXPECT_LE(ch->buffered(), kLimit);
  };

  std::vector<std::string> lines;
  bool done = false;
  ASSERT_TRUE(run_until(side, viewer, [&] {
    write_some();
    while (auto l = viewer.next_line()) {
      // Once set it stays set, and the loop still takes the lines that are already waiting.
      done = done || l->starts_with("done ");
      lines.push_back(std::move(*l));
    }
    return done;
  }));

  // One line for the opening, two texts, 41 binary messages and the final "done" make 45. It is an
  // ASSERT because the indexing below would otherwise run past the end.
  ASSERT_GE(lines.size(), 45u);
  EXPECT_EQ(lines[0], "open");
  EXPECT_EQ(lines[1], "text " + hex("piece 0"));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(lines[2 + i], "binary 65536");
  EXPECT_EQ(lines[42], "binary 12345");
  EXPECT_EQ(lines[43], "text " + hex("end"));
  EXPECT_EQ(lines[44], "done " + sha256_hex(sent) + " " + std::to_string(sent.size()));
  std::ifstream file(out, std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of random
  // bytes.
  EXPECT_TRUE(received == sent) << "aiortc received " << received.size() << " bytes, not the " << sent.size() << " sent";

  // The viewer's greeting arrived as an empty text and "hello".
  std::vector<std::pair<bool, std::string>> data;
  for (const auto& e : side.events())
    if (const auto* d = std::get_if<event::ChannelData>(&e))
      data.emplace_back(d->binary, std::string(d->bytes.begin(), d->bytes.end()));
  EXPECT_EQ(data, (std::vector<std::pair<bool, std::string>>{{false, ""}, {false, "hello"}}));

  // Everything acknowledged: nothing buffered. Then the viewer's close resets the stream.
  EXPECT_TRUE(run_until(side, viewer, [&] {
    auto ch = side.connection().channel(id);
    // A channel that is already gone also ends the wait, as the viewer may close it before this is
    // asked.
    return !ch || ch->buffered() == 0;
  }));
  EXPECT_TRUE(run_until(side, viewer, [&] {
    for (const auto& e : side.events())
      if (const auto* c = std::get_if<event::ChannelClose>(&e); c && c->id == id) return true;
    return false;
  }));
  EXPECT_FALSE(side.connection().channel(id));
  // Asked by id, since the lookup above shows that there is no channel object left to ask.
  EXPECT_EQ(side.connection().unacknowledged(id), 0u) << "the closed channel left nothing unacknowledged";
  EXPECT_TRUE(side.connection().is_alive());
  std::vector<IceState> states;
  for (const auto& e : side.events())
    if (const auto* s = std::get_if<event::IceStateChanged>(&e)) states.push_back(s->state);
  // The whole history up to here: no state is repeated and none is lost. It is gathered before
  // close(), so closing adds nothing to it.
  EXPECT_EQ(states, (std::vector<IceState>{IceState::checking, IceState::connected}));

  side.connection().close();
  EXPECT_FALSE(side.connection().is_alive());
  viewer.write_line("bye");
}

INSTANTIATE_TEST_SUITE_P(BothSdpForms, AiortcViewer, ::testing::Values("sctp-port", "sctpmap"));

TEST(AiortcViewerCertificate, AViewerWhoseCertificateIsNotTheOffersNeverSeesTheChannel) {
  TempDir dir;
  ViewerProcess viewer({"--tamper-fingerprint", "--out", (dir.path / "received").string()});
  ASSERT_TRUE(viewer.started());
  Side side;
  connect(side, viewer);
  // The handshake has to run far enough for the certificate to be compared, so the test waits for
  // the connection to die before it looks at the events and refusals.
  ASSERT_TRUE(run_until(side, viewer, [&] { return !side.connection().is_alive(); }));
  EXPECT_FALSE(opened(side.events()));
  EXPECT_NE(std::find(side.refusals().begin(), side.refusals().end(),
                      "DTLS: the viewer's certificate does not match the offer's fingerprint"),
            side.refusals().end());
  // The viewer had nothing to open the channel over.
  side.pass(viewer);
  // Takes all the output that is left, so an "open" behind other lines would still be found.
  while (auto l = viewer.next_line()) {
    EXPECT_NE(*l, "open");
  }
  viewer.write_line("bye");
}

}  // namespace
}  // namespace ovist_webrtc

// The association's socket: non-blocking, lingering 0 (closing sends ABORT), stream resets on,
// 1,024 streams each way, a path MTU that keeps a full packet in its DTLS record within 1,200
// bytes, and a send buffer above the connection's buffered-bytes limit.
#include "sctp/association.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstring>

namespace ovist_webrtc::sctp {
namespace {

// usrsctp fills a packet with 16 bytes less data than the path MTU, rounded down to 4: 1,132
// bytes here, a packet of 1,160 and, with AES-GCM's 37 bytes, a datagram of 1,197.
constexpr std::uint32_t kPathMtu = 1148;
constexpr int kSendBuffer = 8 * 1024 * 1024;
constexpr int kReceiveBuffer = 1024 * 1024;
// Bytes held for sending, from usrsctp's SCTP_GET_SNDBUF_USE.
constexpr int kGetSendBufferUse = 0x00001101;
// The socket option kGetSendBufferUse writes straight into this struct, so the order and width of
// the fields must match what usrsctp fills in.
struct SockStat {
  sctp_assoc_t assoc_id;
  std::uint32_t total_send_buffer;
  std::uint32_t total_receive_buffer;
};

// The address is not real memory: it is the outbox id dressed as a pointer, never dereferenced
// here. usrsctp hands it back to the owner's output callback, which uses it to find the outbox.
sockaddr_conn conn_address(std::uintptr_t id, std::uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(port);
  a.sconn_addr = reinterpret_cast<void*>(id);
  return a;
}

// Reads errno, so it has to run before any other call that could overwrite it.
std::string errno_text(std::string_view what) { return fmt::format("{} failed: {}", what, std::strerror(errno)); }

}  // namespace

// The outbox is opened before the socket connects, because connecting already produces a packet
// and output for an unknown id is dropped. The lock is held for the whole setup. Success means
// only that the handshake has begun; the Up event from poll() tells when the association is
// usable.
std::expected<std::unique_ptr<Association>, Error> Association::start(std::uint16_t local_port,
                                                                       std::uint16_t remote_port,
                                                                       std::size_t max_receive) {
  Owner& owner = Owner::get();
  auto lock = owner.lock();
  const std::uintptr_t id = owner.open_outbox();
  struct socket* s = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!s) {
    const auto text = errno_text("making an SCTP socket");
    owner.close_outbox(id);
    return std::unexpected(Error::sctp(text));
  }
  // The error text is built first, since closing the socket may change errno. Every failure after
  // the socket exists goes through here, so that neither the socket nor the outbox is left behind.
  auto fail = [&](std::string_view what) {
    const auto text = errno_text(what);
    usrsctp_close(s);
    owner.close_outbox(id);
    return std::unexpected(Error::sctp(text));
  };
  if (usrsctp_set_non_blocking(s, 1) < 0) return fail("making the SCTP socket non-blocking");
  const linger no_linger{1, 0};
  const int on = 1;
  // No association exists yet, so the setting is made for the one that connecting will create.
  const sctp_assoc_value reset{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
  // The two counts are the outgoing streams asked for and the incoming streams allowed; the zeros
  // keep usrsctp's defaults for INIT attempts and timeout.
  const sctp_initmsg init{1024, 1024, 0, 0};
  // These come before the connect because the stream counts travel in the INIT packet.
  // SCTP_RECVRCVINFO is what gives poll() the stream and payload id of each message.
  if (usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger) < 0 ||
      usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer) < 0 ||
      usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer) < 0 ||
      usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset) < 0 ||
      usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on) < 0 ||
      usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on) < 0 ||
      usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init) < 0)
    return fail("setting up the SCTP socket");
  // One subscription for each notification type that read_notification() handles. They are in
  // place before connecting, so the change to "up" cannot be missed.
  for (const std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT, SCTP_SHUTDOWN_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_FUTURE_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    if (usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event) < 0)
      return fail("subscribing to SCTP events");
  }
  sockaddr_conn local = conn_address(id, local_port);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return fail("binding the SCTP socket");
  sockaddr_conn remote = conn_address(id, remote_port);
  // On a non-blocking socket EINPROGRESS is the normal outcome: the handshake goes on as packets
  // pass through receive() and take_packets().
  if (usrsctp_connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0 && errno != EINPROGRESS)
    return fail("connecting the SCTP socket");
  // Path parameters belong to a peer address, which the socket knows only once it has connected,
  // so this step must follow the connect. With discovery disabled, usrsctp keeps the given path
  // MTU instead of probing for another.
  sctp_paddrparams params{};
  std::memcpy(&params.spp_address, &remote, sizeof remote);
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kPathMtu;
  if (usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params) < 0)
    return fail("setting the SCTP path MTU");
  return std::unique_ptr<Association>(new Association(s, id, max_receive));
}

// After abort() the socket is already closed and null, and only the outbox remains to be released.
// Packets still in the outbox are discarded with it, so an ABORT that should reach the viewer
// needs abort() and then take_packets() before destruction.
Association::~Association() {
  Owner& owner = Owner::get();
  auto lock = owner.lock();
  if (socket_) usrsctp_close(socket_);
  owner.close_outbox(id_);
}

// usrsctp handles the packet within this call: replies go to the outbox and data waits in the
// socket. The caller therefore follows with poll() and take_packets().
void Association::receive(std::span<const std::uint8_t> packet) {
  auto lock = Owner::get().lock();
  if (closed_) return;
  usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
}

// The timers are shared by the whole process, so a call on one association can also put packets,
// such as retransmissions, into the outboxes of others.
void Association::advance(Instant now) {
  Owner& owner = Owner::get();
  auto lock = owner.lock();
  owner.advance(now);
}

// Does not check closed_, because the ABORT produced by abort() is still to be collected here.
void Association::take_packets(std::vector<std::vector<std::uint8_t>>& into) {
  Owner& owner = Owner::get();
  auto lock = owner.lock();
  owner.take_packets(id_, into);
}

// Reads until the socket would block, so one call drains everything that has arrived. Lost can
// occur more than once in a result, for example from a notification and then from the read that
// finds the end, and callers have to accept that.
std::vector<Event> Association::poll() {
  std::vector<Event> out;
  auto lock = Owner::get().lock();
  if (closed_) return out;
  for (;;) {
    sctp_rcvinfo info{};
    socklen_t info_size = sizeof info;
    unsigned int info_type = 0;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = usrsctp_recvv(socket_, buffer_.data(), buffer_.size(), reinterpret_cast<sockaddr*>(&from), &from_size,
                                    &info, &info_size, &info_type, &flags);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) out.emplace_back(Lost{});
      break;
    }
    // A read of zero bytes means the association has ended.
    if (n == 0) {
      out.emplace_back(Lost{});
      break;
    }
    const std::span<const std::uint8_t> bytes(buffer_.data(), static_cast<std::size_t>(n));
    // A notification is handled on its own and leaves partial_ alone, so it may arrive between two
    // parts of a message.
    if (flags & MSG_NOTIFICATION) {
      read_notification(bytes, out);
      continue;
    }
    // Only the first part sets the stream and payload id. partial_ is a member because a message
    // may begin in one poll() and end in a later one.
    if (!partial_) {
      partial_ = Message{};
      if (info_type == SCTP_RECVV_RCVINFO) {
        partial_->stream = info.rcv_sid;
        // SCTP carries the payload id untouched, so its byte order is up to the two ends; this
        // undoes the htonl() that send() applies on the other side.
        partial_->ppid = ntohl(info.rcv_ppid);
      }
    }
    // A message of exactly max_receive_ bytes is still accepted. With a limit of 100,000, a first
    // part of 65,536 is kept; a second of 40,000 would make 105,536, so the collected bytes are
    // freed and later parts are ignored up to the end of the message.
    if (!oversized_ && partial_->bytes.size() + bytes.size() > max_receive_) {
      oversized_ = true;
      partial_->bytes.clear();
    }
    if (!oversized_) partial_->bytes.insert(partial_->bytes.end(), bytes.begin(), bytes.end());
    // MSG_EOR marks the last part. Both members are reset here even for a dropped message,
    // otherwise the next one would be dropped as well.
    if (flags & MSG_EOR) {
      // A message over the size this side offered is dropped whole.
      if (!oversized_) out.emplace_back(std::move(*partial_));
      partial_.reset();
      oversized_ = false;
    }
  }
  return out;
}

void Association::read_notification(std::span<const std::uint8_t> bytes, std::vector<Event>& out) {
  union sctp_notification n;
  if (bytes.size() < sizeof n.sn_header) return;
  // The copy gives the union proper alignment, and the zeros stand in for fields that a short
  // notification does not carry.
  std::memset(&n, 0, sizeof n);
  std::memcpy(&n, bytes.data(), std::min(bytes.size(), sizeof n));
  switch (n.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
      // A restart by the peer keeps the association, so it yields no event; any other state than
      // "up" counts as the end.
      if (n.sn_assoc_change.sac_state == SCTP_COMM_UP) out.emplace_back(Up{});
      else if (n.sn_assoc_change.sac_state != SCTP_RESTART) out.emplace_back(Lost{});
      break;
    case SCTP_SHUTDOWN_EVENT: out.emplace_back(Lost{}); break;
    case SCTP_SENDER_DRY_EVENT: out.emplace_back(SenderDry{}); break;
    case SCTP_STREAM_RESET_EVENT: {
      if (bytes.size() < sizeof(sctp_stream_reset_event)) break;
      std::uint16_t flags = 0;
      // Read from the raw bytes and not from the union, because the list of streams behind the
      // fixed part can be longer than the union.
      std::memcpy(&flags, bytes.data() + offsetof(sctp_stream_reset_event, strreset_flags), sizeof flags);
      // Only the peer's resets of its own sending side are reported. Completed resets of our
      // outgoing streams, and refused or failed requests, yield nothing.
      if (!(flags & SCTP_STREAM_RESET_INCOMING_SSN) || (flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))) break;
      StreamsReset reset;
      // Stream numbers follow the fixed part, two bytes each. Four bytes of list give two streams;
      // no list gives an empty vector, which stands for all streams.
      for (std::size_t at = sizeof(sctp_stream_reset_event); at + 2 <= bytes.size(); at += 2) {
        std::uint16_t stream = 0;
        std::memcpy(&stream, bytes.data() + at, sizeof stream);
        reset.streams.push_back(stream);
      }
      out.emplace_back(std::move(reset));
      break;
    }
    default: break;
  }
}

// `bytes` is one whole message. A full send buffer is an ordinary outcome, not an error, and the
// caller keeps the message to try again. `accepted` means that usrsctp holds the data, not that
// the viewer has it; resulting packets still have to be fetched with take_packets().
std::expected<SendOutcome, Error> Association::send(std::uint16_t stream, std::uint32_t ppid,
                                                    std::span<const std::uint8_t> bytes, const SendOptions& options) {
  auto lock = Owner::get().lock();
  if (closed_) return std::unexpected(Error::closed());
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.unordered ? SCTP_UNORDERED : 0);
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  // `value` is read according to the policy: a number of retransmissions for `retransmits`, a time
  // in milliseconds for `lifetime`. It is ignored for reliable messages.
  if (options.policy != SendOptions::Policy::reliable) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = options.policy == SendOptions::Policy::retransmits ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = options.value;
  }
  const ssize_t n = usrsctp_sendv(socket_, bytes.data(), bytes.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  if (n >= 0) return SendOutcome::accepted;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return SendOutcome::full;
  return std::unexpected(Error::sctp(errno_text("sending a message")));
}

// Gives 0 after abort() and also when the query fails, so 0 does not prove that everything was
// acknowledged.
std::size_t Association::queued_bytes() {
  auto lock = Owner::get().lock();
  if (closed_) return 0;
  SockStat stat{};
  socklen_t size = sizeof stat;
  if (usrsctp_getsockopt(socket_, IPPROTO_SCTP, kGetSendBufferUse, &stat, &size) < 0) return 0;
  return stat.total_send_buffer;
}

void Association::reset_outgoing(std::uint16_t stream) {
  auto lock = Owner::get().lock();
  if (closed_) return;
  // sctp_reset_streams ends in a list without a size of its own, so the buffer adds room for the
  // single stream number that is copied in behind the struct.
  std::vector<std::uint8_t> buf(sizeof(sctp_reset_streams) + sizeof(std::uint16_t));
  auto* r = reinterpret_cast<sctp_reset_streams*>(buf.data());
  r->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  r->srs_number_streams = 1;
  std::memcpy(buf.data() + sizeof(sctp_reset_streams), &stream, sizeof stream);
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buf.data(), static_cast<socklen_t>(buf.size()));
}

// closed_ turns the other calls on the socket into early returns and makes a second abort() do
// nothing. The outbox stays open, since closing the socket puts the ABORT there.
void Association::abort() {
  auto lock = Owner::get().lock();
  if (closed_) return;
  closed_ = true;
  usrsctp_close(socket_);
  socket_ = nullptr;
}

}  // namespace ovist_webrtc::sctp

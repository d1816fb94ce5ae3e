// One coroutine reads each connection until it closes; writes go through a bounded queue on the
// connection's strand, one at a time, as Beast requires.
#include "plugins/websocket.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <deque>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "plugins/args.h"
#include "protocol/json.h"
#include "runtime/ws_message.h"

namespace ovist_desktop::plugins {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace json = ovist_protocol::json;
using tcp = asio::ip::tcp;
using framework::Reply;

namespace {

// Opens WebSocket connections for the pages, passes incoming text and the close to the window as
// events, and sends what the pages give it. connect runs as a coroutine on a strand of its own; on
// success it enters a Socket in the table, answers with the id and starts read_loop. send looks
// the id up and pushes onto that connection's queue, which one write_all at a time empties. The
// table's lock guards its entries and the closed flag, each connection's mutex its queue. An entry
// goes when its read loop ends.
constexpr auto kConnectDeadline = std::chrono::seconds(20);

// One queued write. `text` is the message, or the reason when `close` is set; `code` counts only
// for a close.
struct Outgoing {
  bool close = false;
  std::string text;
  std::uint16_t code = 1000;
};

// The `message` argument of send. The fields besides `type` are optional here because `type`
// decides which are needed; handle checks that.
struct Message {
  std::string type;
  std::optional<std::string> data;
  std::optional<std::uint16_t> code;
  std::optional<std::string> reason;
  static constexpr std::string_view kJsonName = "WebSocketMessage";
  static constexpr auto fields() {
    return json::fields(json::field("type", &Message::type), json::field("data", &Message::data), json::field("code", &Message::code),
                        json::field("reason", &Message::reason));
  }
};

// One context serves every TLS connection. It is built at the first use, so SSL_CERT_FILE is read
// just once; a nonempty value takes the place of the system's default paths and does not add to
// them.
asio::ssl::context& tls_context() {
  static asio::ssl::context ctx = [] {
    asio::ssl::context c(asio::ssl::context::tls_client);
    c.set_verify_mode(asio::ssl::verify_peer);
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file) c.load_verify_file(file);
    else c.set_default_verify_paths();
    return c;
  }();
  return ctx;
}

}  // namespace

// What the table needs of a connection whatever its stream type, so that TLS and plain sockets
// share one map. `id` and `label` are set before the connection is entered there and not changed
// after.
struct WebSocketPlugin::Connection : std::enable_shared_from_this<Connection> {
  virtual ~Connection() = default;
  std::uint64_t id = 0;
  std::string label;
  std::mutex m;
  std::deque<Outgoing> queue;  // m
  // True from the push that starts a writer until that writer finds the queue empty or fails.
  bool writing = false;        // m
  virtual void start_writes() = 0;
  virtual void shut() = 0;

  // Queues a message; false when the queue is full.
  bool push(Outgoing o) {
    std::lock_guard guard(m);
    if (queue.size() >= kQueueCap) return false;
    queue.push_back(std::move(o));
    // The running writer will come to this message. Starting another would put two writes on the
    // stream at once, which Beast forbids.
    if (writing) return true;
    writing = true;
    return (start_writes(), true);
  }
};

namespace {

template <class Stream>
struct Socket final : WebSocketPlugin::Connection {
  explicit Socket(Stream s) : stream(std::move(s)) {}
  Stream stream;

  // The writer holds the connection, so it outlives its entry in the table.
  void start_writes() override {
    asio::co_spawn(stream.get_executor(), write_all(std::static_pointer_cast<Socket>(shared_from_this())), asio::detached);
  }
  void shut() override {
    // Posted to the strand, as the caller may be on another thread and the stream must not be
    // touched from there. post never runs the work inside the call, so shut may be called with the
    // table's lock held. The close makes the pending read fail, which ends read_loop.
    asio::post(stream.get_executor(), [self = std::static_pointer_cast<Socket>(shared_from_this())] { beast::get_lowest_layer(self->stream).close(); });
  }

  // Static with `self` by value: the coroutine's frame owns the connection for as long as it
  // writes.
  static asio::awaitable<void> write_all(std::shared_ptr<Socket> self) {
    while (true) {
      Outgoing o;
      {
        std::lock_guard guard(self->m);
        if (self->queue.empty()) {
          // Cleared under the same lock as the empty check. A push then either comes before it and
          // is seen here, or comes after it and starts a new writer.
          self->writing = false;
          co_return;
        }
        // Moved into the frame, because the lock cannot be held across the wait and the buffer
        // must stay valid until the write is done.
        o = std::move(self->queue.front());
        self->queue.pop_front();
      }
      beast::error_code ec;
      if (o.close) co_await self->stream.async_close(ws::close_reason(static_cast<ws::close_code>(o.code), o.text), asio::redirect_error(asio::use_awaitable, ec));
      else co_await self->stream.async_write(asio::buffer(o.text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        std::lock_guard guard(self->m);
        // After a failed write the rest of the queue is dropped; the page learns of the end from
        // the read loop's close event.
        self->queue.clear();
        self->writing = false;
        co_return;
      }
    }
  }
};

// `message_json` goes in as it is and must be JSON already: id 3 with a bare close gives
// {"id":3,"message":{"type":"close"}}.
std::string message_event(std::uint64_t id, std::string_view message_json) {
  return fmt::format(R"({{"id":{},"message":{}}})", id, message_json);
}

}  // namespace

WebSocketPlugin::~WebSocketPlugin() {
  std::lock_guard guard(table_->lock);
  // Set under the lock that finish takes: a connection still being made finds the flag and shuts
  // itself, while one already entered is shut by the loop below.
  table_->closed = true;
  for (auto& [_, c] : table_->connections) c->shut();
}

namespace {

// Reads messages until the socket ends, each to the window as an event; what a message held is
// let go of once it has been passed on.
template <class Stream>
asio::awaitable<void> read_loop(std::shared_ptr<Socket<Stream>> c, WebSocketPlugin::Emit emit, std::function<void()> done) {
  // Beast ends the connection at a longer message first, so nothing is ever past this cap.
  auto none = [](std::string_view) {};
  while (true) {
    auto read = co_await ovist_runtime::ws::read_message(c->stream, WebSocketPlugin::kMessageCap, nullptr, none);
    // Any error ends the loop, be it a close from either side, a lost connection or a message over
    // the cap.
    if (read.ec) {
      // The peer's close frame when one came (also after our own close), else a bare close.
      const auto& r = c->stream.reason();
      std::string close = r.code != ws::close_code::none
                              ? fmt::format(R"({{"type":"close","code":{},"reason":{}}})", static_cast<unsigned>(r.code), json::to_json(std::string(r.reason.data(), r.reason.size())))
                              : std::string(R"({"type":"close"})");
      emit(c->label, message_event(c->id, close));
      break;
    }
    // Only text messages reach the page; anything else is read and let go.
    if (read.text && !read.past_cap) emit(c->label, message_event(c->id, fmt::format(R"({{"type":"text","data":{}}})", json::to_json(read.data))));
  }
  // Removes the table's entry, after the close event has gone out. `c` keeps the connection alive
  // until then.
  done();
}

struct Target {
  bool tls = false;
  std::string host, port, path;
};

// Gives nothing for a URL that doesn't parse, has another scheme or lacks a host. The port
// defaults to 443 for wss and 80 for ws. A ws URL with port 8080 and only the query x=1 gives the
// path "/?x=1", since a request target must start with a slash.
std::optional<Target> target_of(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::nullopt;
  Target t;
  if (u->scheme() == "wss") t.tls = true;
  else if (u->scheme() != "ws") return std::nullopt;
  t.host = std::string(u->encoded_host_address());
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.path = std::string(u->encoded_resource());
  if (t.path.empty() || t.path.front() != '/') t.path = "/" + t.path;
  if (t.host.empty()) return std::nullopt;
  return t;
}

template <class Stream>
void decorate(Stream& s, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& host) {
  // The headers are captured by value because the decorator runs during the handshake, after this
  // function has returned. set replaces a header of the same name, so of two pairs for one name
  // the later wins.
  s.set_option(ws::stream_base::decorator([headers, host](ws::request_type& req) {
    for (const auto& [n, v] : headers) req.set(n, v);
  }));
  s.read_message_max(WebSocketPlugin::kMessageCap);
  (void)host;
}

}  // namespace

void WebSocketPlugin::handle(std::string_view name, const framework::Call& call, const std::vector<std::string>& scopes, Reply reply) {
  if (name == "connect") {
    auto url = arg<std::string>(call, "url");
    if (!url) return reply.fail(url.error());
    auto headers = header_pairs(call, "headers");
    if (!headers) return reply.fail(headers.error());
    auto target = target_of(*url);
    if (!target || !scope_allows(scopes, *url)) return reply.fail(scope_refusal(*url));
    std::uint64_t id;
    {
      // The id is taken before connecting, so a failed attempt leaves a gap and ids are not used
      // twice.
      std::lock_guard guard(table_->lock);
      id = table_->next++;
    }
    // Shared so that both the coroutine and `finish` can answer; each path through them answers
    // once.
    auto held = std::make_shared<Reply>(std::move(reply));
    // Resolver, stream, reader and writer all run on this strand, so their steps on the stream
    // never overlap.
    auto ex = asio::make_strand(runtime_.executor());
    // Copies all it needs, as `call` and `reply` belong to handle, which returns long before the
    // connection is made.
    auto connect = [table = table_, emit = emit_, id, label = call.window, t = *target, hs = *headers, held,
                    ex]() -> asio::awaitable<void> {
      beast::error_code ec;
      tcp::resolver resolver(ex);
      auto found = co_await resolver.async_resolve(t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return held->fail(fmt::format("couldn't reach {}: {}", t.host, ec.message()));
      // Takes either socket type. It enters the connection first, then answers, then starts
      // reading, so a send with the new id finds its entry and no event is emitted ahead of the
      // answer.
      auto finish = [&](auto c) {
        c->id = id;
        c->label = label;
        {
          std::lock_guard guard(table->lock);
          if (table->closed) {
            c->shut();
            return held->fail(std::string("the WebSocket is closed"));
          }
          table->connections[id] = c;
        }
        held->ok(std::to_string(id));
        // Holds the table weakly, since the read loop may end after the plug-in has gone.
        auto drop = [weak = std::weak_ptr<Table>(table), id] {
          if (auto live = weak.lock()) {
            std::lock_guard guard(live->lock);
            live->connections.erase(id);
          }
        };
        asio::co_spawn(ex, read_loop(c, emit, std::move(drop)), asio::detached);
      };
      if (t.tls) {
        using S = ws::stream<beast::ssl_stream<beast::tcp_stream>>;
        S s(ex, tls_context());
        // One deadline covers the TCP connect and the TLS handshake together: if connecting takes
        // 15 s, 5 s remain for TLS.
        beast::get_lowest_layer(s).expires_after(kConnectDeadline);
        co_await beast::get_lowest_layer(s).async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
          // Names the host in the TLS greeting, so a server with several certificates can choose;
          // it has to be set before the handshake.
          SSL_set_tlsext_host_name(s.next_layer().native_handle(), t.host.c_str());
          // verify_peer alone checks the chain of trust; this also demands a certificate issued
          // for this host.
          s.next_layer().set_verify_callback(asio::ssl::host_name_verification(t.host));
          co_await s.next_layer().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) {
          // The 20 s timer would otherwise cut off a working connection. From here on the
          // WebSocket stream's own timeouts cover the handshake and an idle peer.
          beast::get_lowest_layer(s).expires_never();
          s.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
          decorate(s, hs, t.host);
          co_await s.async_handshake(t.host, t.path, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) co_return held->fail(fmt::format("couldn't connect the WebSocket: {}", ec.message()));
        finish(std::make_shared<Socket<S>>(std::move(s)));
      } else {
        using S = ws::stream<beast::tcp_stream>;
        S s(ex);
        beast::get_lowest_layer(s).expires_after(kConnectDeadline);
        co_await beast::get_lowest_layer(s).async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
          // As in the TLS branch, the connect timer gives way to the stream's own timeouts.
          beast::get_lowest_layer(s).expires_never();
          s.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
          decorate(s, hs, t.host);
          co_await s.async_handshake(t.host + ":" + t.port, t.path, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) co_return held->fail(fmt::format("couldn't connect the WebSocket: {}", ec.message()));
        finish(std::make_shared<Socket<S>>(std::move(s)));
      }
    };
    // Passes the lambda itself, not the awaitable it returns: co_spawn keeps it, and so its
    // captures, until the coroutine ends.
    asio::co_spawn(ex, std::move(connect), asio::detached);
    return;
  }
  if (name == "send") {
    auto id = arg<std::uint64_t>(call, "id");
    if (!id) return reply.fail(id.error());
    auto message = arg<Message>(call, "message");
    if (!message) return reply.fail(message.error());
    std::shared_ptr<Connection> c;
    {
      std::lock_guard guard(table_->lock);
      // Copies the pointer under the lock; the connection then outlives a removal by its read loop
      // while the message is queued.
      if (auto it = table_->connections.find(*id); it != table_->connections.end()) c = it->second;
    }
    if (!c) return reply.fail("the WebSocket is closed");
    Outgoing o;
    if (message->type == "text") {
      if (!message->data) return reply.fail("invalid args `message` for command `plugin:websocket|send`: a text message has `data`");
      o.text = *message->data;
    } else if (message->type == "close") {
      o.close = true;
      // A close without a code or reason goes out as 1000 with an empty reason.
      o.code = message->code.value_or(1000);
      o.text = message->reason.value_or("");
    } else {
      return reply.fail(fmt::format("invalid args `message` for command `plugin:websocket|send`: unknown type `{}`", message->type));
    }
    if (!c->push(std::move(o))) return reply.fail("the WebSocket's send queue is full");
    // Says that the message was queued, not that it was sent.
    return reply.ok("null");
  }
  reply.fail(framework::not_found(call.command));
}

}  // namespace ovist_desktop::plugins

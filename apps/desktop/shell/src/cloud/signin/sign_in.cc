// The sign-in task. The listener takes one connection at a time, and each request head has one
// deadline from its accept, so a silent or trickling connection can't hold the browser's callback
// back; a callback without this attempt's state is refused and the wait goes on. A connection from
// a program of another user is closed before a byte of it is read: the attempt's address, state
// and all, is on the browser's command line, which every user of the machine can read.
#include "cloud/signin/sign_in.h"

#include <gio/gio.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "cloud/loopback.h"
#include "cloud/request_head.h"
#include "cloud/signin/login.h"
#include "protocol/api/http_status.h"
#include "protocol/json.h"
#include "protocol/text/utf8.h"
#include "runtime/oneshot.h"
#include "runtime/own_user_peers.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_desktop::cloud::signin {

namespace asio = boost::asio;
namespace json = ovist_protocol::json;
using tcp = asio::ip::tcp;
using ovist_runtime::Task;

namespace {

constexpr std::size_t kHeadCap = 8192;
// How long the browser has to take its page.
constexpr std::chrono::seconds kPageWriteLimit{10};

struct SignedIn {
  std::string token;
  std::uint64_t expires_at = 0;
  static constexpr std::string_view kJsonName = "SignedIn";
  static constexpr auto fields() { return json::fields(json::field("token", &SignedIn::token), json::field("expiresAt", &SignedIn::expires_at)); }
};

struct CloudError {
  std::string message;
  static constexpr std::string_view kJsonName = "ApiError";
  static constexpr auto fields() { return json::fields(json::field("message", &CloudError::message)); }
};

struct TokenRequest {
  std::string code;
  std::string code_verifier;
  static constexpr std::string_view kJsonName = "TokenRequest";
  static constexpr auto fields() {
    return json::fields(json::field("code", &TokenRequest::code), json::field("codeVerifier", &TokenRequest::code_verifier));
  }
};

struct ListenFailed {
  std::string detail;
};
// A code, with the browser's connection still waiting for its page: the page says how the
// exchange for it ended.
struct Arrived {
  Code code;
  tcp::socket browser;
};
using Outcome = std::variant<Arrived, Error, ListenFailed>;

// One request head; nothing when the peer went away, wasn't done by `head_by`, sent too much or
// sent bytes that aren't UTF-8.
Task<std::optional<std::string>> read_callback_head(tcp::socket& socket, ovist_runtime::time::Clock::time_point head_by) {
  auto head = co_await read_head(socket, kHeadCap, head_by);
  if (head && !ovist_protocol::text::valid_utf8(*head)) head.reset();
  co_return head;
}

// The listener's answer to one request, then the connection's end. A browser that doesn't take
// the page within its deadline, or fails the write, is left without it.
Task<void> write_page(tcp::socket& socket, const LoopbackCallback& callback) {
  using namespace asio::experimental::awaitable_operators;
  const std::string response = answer(callback);
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(kPageWriteLimit);
  (void)co_await (asio::async_write(socket, asio::buffer(response), asio::as_tuple(asio::use_awaitable)) ||
                  deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

Task<Outcome> await_callback(tcp::acceptor& acceptor, std::string state, std::chrono::milliseconds head_limit) {
  ovist_runtime::sockets::OwnUserPeers own_user("ovist_desktop::cloud::signin", "sign-in callback");
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::try_again || ec == asio::error::would_block) continue;
    if (ec) co_return ListenFailed{ec.message()};
    if (!own_user.admit(socket.native_handle())) continue;  // not this user's: closed unread
    auto head = co_await read_callback_head(socket, ovist_runtime::time::Clock::now() + head_limit);
    if (!head) continue;
    auto callback = read_callback(*head, state);
    if (auto* c = std::get_if<Code>(&callback)) co_return Arrived{std::move(*c), std::move(socket)};
    co_await write_page(socket, callback);
    if (auto* e = std::get_if<Error>(&callback)) co_return std::move(*e);
  }
}

Task<bool> cancelled(ovist_runtime::oneshot::Receiver<int> cancel) {
  (void)co_await cancel.recv();
  co_return true;
}

HttpRequest token_request(const std::string& origin, const std::string& code, const std::string& verifier) {
  HttpRequest r;
  r.method = "POST";
  r.url = origin + "/v1/auth/desktop/token";
  r.headers.emplace_back("content-type", "application/json");
  r.body = json::to_json(TokenRequest{code, verifier});
  return r;
}

std::string rejected(std::string_view detail) { return fmt::format("Halvane Cloud didn't accept the sign-in: {}", detail); }

// The exchange's answer judged: the token, or the failure's text.
std::expected<std::string, std::string> judge(const std::expected<HttpResponse, std::string>& answer) {
  if (!answer) return std::unexpected(fmt::format("Halvane Cloud is unreachable: {}", answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    if (auto e = json::from_json<CloudError>(answer->body)) return std::unexpected(rejected(e->message));
    return std::unexpected(rejected(fmt::format("it answered {}", ovist_protocol::api::status_text(static_cast<std::uint16_t>(answer->status)))));
  }
  auto signed_in = json::from_json<SignedIn>(answer->body);
  if (!signed_in) return std::unexpected(rejected(signed_in.error().display()));
  return std::move(signed_in->token);
}

// The code traded for the session token, which is then stored: the token, or the failure's text.
Task<std::expected<std::string, std::string>> trade(std::shared_ptr<Cloud> cloud, std::string code, std::string verifier,
                                                    ovist_runtime::BlockingPool& pool) {
  const HttpRequest request = token_request(cloud->url(), code, verifier);
  auto exchange = pool.spawn([cloud, request] { return cloud->client().send(request); });
  auto exchanged = co_await exchange.join();
  if (!exchanged) co_return std::unexpected(fmt::format("Halvane Cloud is unreachable: {}", exchanged.error().message()));
  auto token = judge(*exchanged);
  if (!token) co_return token;

  auto store = pool.spawn([cloud, t = *token] { return cloud->store().set(cloud->url(), t); });
  auto stored = co_await store.join();
  if (!stored) co_return std::unexpected(store_failed(stored.error().message()));
  if (!*stored) co_return std::unexpected(store_failed(stored->error()));
  co_return token;
}

}  // namespace

std::expected<void, std::string> system_browser(const std::string& address) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string detail = error ? error->message : "no program opens web addresses";
  g_clear_error(&error);
  return std::unexpected(std::move(detail));
}

Task<std::expected<std::string, std::string>> run_sign_in(std::shared_ptr<Cloud> cloud, std::string login, ovist_runtime::BlockingPool& pool,
                                                          Browser browser, Limits limits) {
  auto [cancel, cancel_rx] = ovist_runtime::oneshot::channel<int>();
  cloud->replace_pending(std::move(cancel));

  auto secret = make_secret_pair();
  if (!secret) co_return std::unexpected(fmt::format("couldn't make a sign-in secret: {}", secret.error()));
  auto state = make_state();
  if (!state) co_return std::unexpected(fmt::format("couldn't make a sign-in secret: {}", state.error()));

  auto listen_failed = [](std::string_view d) { return std::unexpected(fmt::format("couldn't listen for the browser: {}", d)); };
  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  boost::system::error_code ec = listen_on_loopback(acceptor);
  if (ec) co_return listen_failed(ec.message());
  const auto local = acceptor.local_endpoint(ec);
  if (ec) co_return listen_failed(ec.message());
  const std::string redirect = fmt::format("http://127.0.0.1:{}{}", local.port(), "/callback");

  auto address = login_address(login, cloud->url(), redirect, secret->challenge, *state);
  if (!address) co_return std::unexpected(fmt::format("{} is not this app's Halvane Cloud login", login));

  // Each job is made in a statement of its own: GCC 12 destroys a lambda temporary inside a
  // co_await expression twice.
  auto opening = pool.spawn([browser, a = *address] { return browser(a); });
  auto opened = co_await opening.join();
  if (!opened) co_return std::unexpected(fmt::format("couldn't open the browser: {}", opened.error().message()));
  if (!*opened) co_return std::unexpected(fmt::format("couldn't open the browser: {}", opened->error()));

  auto first = co_await ovist_runtime::select(await_callback(acceptor, *state, limits.head), cancelled(std::move(cancel_rx)),
                                              ovist_runtime::time::sleep(limits.wait));
  acceptor.close(ec);
  if (first.index() == 1) co_return std::unexpected(std::string("another sign-in started"));
  if (first.index() == 2) co_return std::unexpected(std::string("the sign-in wasn't finished in the browser in time"));
  Outcome outcome = std::move(std::get<0>(first));
  if (auto* f = std::get_if<ListenFailed>(&outcome)) co_return listen_failed(f->detail);
  if (auto* e = std::get_if<Error>(&outcome)) co_return std::unexpected(fmt::format("the login failed: {}", e->reason));

  // The browser is told it is signed in only once the token is traded and stored; otherwise it
  // shows why not. (Each task is made in a statement of its own, as above.)
  auto& arrived = std::get<Arrived>(outcome);
  auto trading = trade(cloud, std::move(arrived.code.code), secret->verifier, pool);
  auto token = co_await std::move(trading);
  const LoopbackCallback told = token ? LoopbackCallback{Code{}} : LoopbackCallback{Error{token.error()}};
  auto telling = write_page(arrived.browser, told);
  co_await std::move(telling);
  co_return token;
}

Task<void> sign_in(std::shared_ptr<Cloud> cloud, std::string login, ovist_runtime::BlockingPool& pool, Browser browser,
                   std::function<void()> reveal, framework::Reply reply) {
  auto result = co_await run_sign_in(std::move(cloud), std::move(login), pool, std::move(browser));
  reveal();
  if (result) reply.ok(json::to_json(*result));
  else reply.fail(result.error());
}

}  // namespace ovist_desktop::cloud::signin

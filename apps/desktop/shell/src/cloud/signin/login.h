// The sign-in's pure rules: the secret pair, the login address the browser is sent to, what one
// request to the loopback listener means, and the page it answers with. Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovist_desktop::cloud::signin {

struct SecretPair {
  std::string verifier;   // 43 characters of URL-safe base64
  std::string challenge;  // SHA-256 of the verifier, the same way
};
// The random source's description of its failure otherwise.
std::expected<SecretPair, std::string> make_secret_pair();
// SHA-256 of `verifier`, URL-safe base64 without padding.
std::string challenge_of(std::string_view verifier);

// The first query parameter named `name`, decoded as form data.
std::optional<std::string> query_param(std::string_view address, std::string_view name);

// `login` checked (path "/v1/auth/{steam|discord}/login" on `origin`) and rewritten: its
// `returnTo` parameters, then redirectUri and codeChallenge. Nothing when it isn't our login.
std::optional<std::string> login_address(std::string_view login, std::string_view origin, std::string_view redirect,
                                         std::string_view challenge);

struct Code {
  std::string code;
};
struct Error {
  std::string reason;
};
struct NotACallback {};
using LoopbackCallback = std::variant<Code, Error, NotACallback>;

// What a whole request head (valid UTF-8) asks of the listener.
LoopbackCallback read_callback(std::string_view head);

// The full HTTP response the listener writes for it.
std::string answer(const LoopbackCallback& callback);

}  // namespace ovist_desktop::cloud::signin

// The sign-in's pure rules: the secret pair and the state, the login address the browser is sent
// to, what one request to the loopback listener means, and the page it answers with. Any thread.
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
// The attempt's `state`: 32 random bytes in URL-safe base64 without padding (43 characters). The
// browser must bring it back to the listener; the random source's failure otherwise.
std::expected<std::string, std::string> make_state();

// The first query parameter named `name`, decoded as form data.
std::optional<std::string> query_param(std::string_view address, std::string_view name);

// `login` checked (path "/v1/auth/{steam|discord}/login" on `origin`) and rewritten: its
// `returnTo` parameters, then redirectUri, codeChallenge and state. Nothing when it isn't our login.
std::optional<std::string> login_address(std::string_view login, std::string_view origin, std::string_view redirect,
                                         std::string_view challenge, std::string_view state);

struct Code {
  std::string code;
};
struct Error {
  std::string reason;
};
struct NotACallback {};
// A code or an error without this attempt's `state`: not the browser this attempt sent.
struct WrongState {};
using LoopbackCallback = std::variant<Code, Error, NotACallback, WrongState>;

// What a whole request head (valid UTF-8) asks of the listener whose attempt put `state` in the
// login address.
LoopbackCallback read_callback(std::string_view head, std::string_view state);

// The full HTTP response the listener writes for it.
std::string answer(const LoopbackCallback& callback);

}  // namespace ovist_desktop::cloud::signin

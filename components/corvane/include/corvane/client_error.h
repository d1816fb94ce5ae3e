// The error of every Corvane client operation. Its texts hold no access token, Steam ticket or
// client secret; they are kept in client_error.cc.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ovist_corvane {

class CorvaneClientError {
 public:
  enum class Kind { unreachable, sign_in_refused, token_refused, unexpected };

  // The request did not get a whole reply: the transport's text.
  static CorvaneClientError unreachable(std::string text) { return {Kind::unreachable, std::move(text), 0}; }
  // The token endpoint answered 400 to 499.
  static CorvaneClientError sign_in_refused(std::uint16_t status) { return {Kind::sign_in_refused, {}, status}; }
  // The service answered 401 or 403 to a request with the token.
  static CorvaneClientError token_refused(std::uint16_t status) { return {Kind::token_refused, {}, status}; }
  // Any other answer the client cannot use.
  static CorvaneClientError unexpected(std::string text) { return {Kind::unexpected, std::move(text), 0}; }

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }
  // "Corvane is unreachable: {}", "Corvane refused the sign-in (HTTP {})", "Corvane refused the
  // token (HTTP {})", "unexpected Corvane response: {}".
  std::string message() const;

  bool operator==(const CorvaneClientError&) const = default;

 private:
  CorvaneClientError(Kind kind, std::string text, std::uint16_t status)
      : kind_(kind), text_(std::move(text)), status_(status) {}
  Kind kind_;
  std::string text_;
  std::uint16_t status_;
};

}  // namespace ovist_corvane

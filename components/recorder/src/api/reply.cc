// Reply building and the file range body.
#include "reply.h"

#include <unistd.h>

#include <cerrno>

#include "protocol/json/http_reply.h"

namespace ovist_recorder::api {

// Moves an open file's byte range through a response and builds the text replies. The body value
// owns its descriptor: a move leaves -1 behind, so exactly one object closes it. The writer calls
// get repeatedly, each call reading the next piece into one buffer that the returned view points
// at, until the promised length is sent.
FileRangeBody::value_type::value_type(value_type&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), offset_(o.offset_), length_(o.length_) {}

FileRangeBody::value_type& FileRangeBody::value_type::operator=(value_type&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far would leak if it were overwritten unclosed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    offset_ = o.offset_;
    length_ = o.length_;
  }
  return *this;
}

FileRangeBody::value_type::~value_type() {
  if (fd_ >= 0) ::close(fd_);
}

boost::optional<std::pair<FileRangeBody::writer::const_buffers_type, bool>> FileRangeBody::writer::get(
    boost::system::error_code& ec) {
  ec = {};
  const std::uint64_t left = body_.length_ - done_;
  if (left == 0) return boost::none;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf_));
  ssize_t n;
  do {
    // pread takes its position from the arguments, so progress rests on done_ alone and a short
    // read simply continues there.
    n = ::pread(body_.fd_, buf_, want, static_cast<off_t>(body_.offset_ + done_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    ec = boost::system::error_code(errno, boost::system::system_category());
    return boost::none;
  }
  if (n == 0) {
    // The file shrank under us: the promised length cannot be sent.
    ec = boost::asio::error::eof;
    return boost::none;
  }
  done_ += static_cast<std::uint64_t>(n);
  // The flag says whether more follows: 100000 bytes go out as 65536 with true, then, if read in
  // full, 34464 with false.
  return std::make_pair(const_buffers_type(buf_, static_cast<std::size_t>(n)), done_ < body_.length_);
}

TextResponse text_response(http::status status, std::string_view content_type, std::string body) {
  TextResponse res{status, 11};
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it must come after the body is assigned.
  res.prepare_payload();
  return res;
}

TextResponse json_error(http::status status, ovist_protocol::api::ErrorCode code, std::string_view message) {
  auto reply = ovist_protocol::json::json_reply(ovist_protocol::api::ApiError{code, std::string(message)});
  return text_response(status, reply.content_type, std::move(reply.body));
}

TextResponse plain_text(http::status status, std::string_view reason) {
  return text_response(status, "text/plain; charset=utf-8", std::string(reason));
}

void set_header(Reply& reply, http::field field, std::string_view value) {
  std::visit([&](auto& r) { r.set(field, value); }, reply);
}

void set_keep_alive(Reply& reply, bool keep_alive) {
  std::visit([&](auto& r) { r.keep_alive(keep_alive); }, reply);
}

}  // namespace ovist_recorder::api

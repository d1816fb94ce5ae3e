// The replies of the local API's HTTP routes: a response with a text body, or one that streams
// a byte range of an open file. Used by the router, the media and derivative routes, and the
// HTTP session that writes them.
#pragma once

#include <boost/beast/http.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/api/api_error.h"

namespace ovist_recorder::api {

namespace http = boost::beast::http;

// A body that streams [offset, offset + length) of an open file descriptor, in 64 KiB reads.
struct FileRangeBody {
  class value_type {
   public:
    value_type() = default;
    value_type(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
    value_type(value_type&& o) noexcept;
    value_type& operator=(value_type&& o) noexcept;
    ~value_type();
    std::uint64_t length() const { return length_; }

   private:
    friend struct FileRangeBody;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.length(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(boost::system::error_code& ec) {
      ec = {};
      done_ = 0;
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec);

   private:
    value_type& body_;
    std::uint64_t done_ = 0;
    char buf_[65536];
  };
};

using TextResponse = http::response<http::string_body>;
using FileResponse = http::response<FileRangeBody>;
using Reply = std::variant<TextResponse, FileResponse>;

// A reply with a body of the given content type (none when empty).
TextResponse text_response(http::status status, std::string_view content_type, std::string body);
// The JSON error reply: the ApiError as `application/json` with the given status.
TextResponse json_error(http::status status, ovist_protocol::api::ErrorCode code, std::string_view message);
// A plain-text reason (the router's own refusals).
TextResponse plain_text(http::status status, std::string_view reason);

void set_header(Reply& reply, http::field field, std::string_view value);
void set_keep_alive(Reply& reply, bool keep_alive);

}  // namespace ovist_recorder::api

// Storage bodies as pulled sources: a file range read with pread() one chunk at a time, or the
// pieces of a buffer; each piece waits on the pacer before it goes.
#include "recorder/cloud/client/transfers.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/token_guard.h"
#include "runtime/files/footage_file.h"
#include "runtime/files/io_error.h"

namespace ovist_recorder::cloud::client {

namespace cloud = ovist_protocol::cloud;
using ovist_protocol::text::visible_ascii;
using ovist_runtime::files::IoError;

namespace {

// Bytes per second. body_timeout assumes no body goes faster than this, even when the pacer allows
// more.
constexpr std::uint64_t kSlowestBodyRate = 32'768;

// A pacer's wait for a piece, when it has a rate.
std::optional<ovist_runtime::Task<void>> paced(const std::shared_ptr<Pacer>& pacer, std::uint64_t n) {
  // With no pacer or no rate there is nothing to await, so the sender gets nullopt instead of a
  // task.
  if (!pacer || !pacer->rate()) return std::nullopt;
  return pacer->take(n);
}

// Tells a body's watcher the position reached in the file.
void report_position(FileBody& kind, std::uint64_t position) {
  std::visit(
      [position](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ProgressBody>) {
          if (k.report) k.report(position);
        } else if constexpr (std::is_same_v<K, CounterBody>) {
          // The exchange stores the new position and yields the old one in one step, so the meter
          // gets only the advance. A body sent again from an earlier offset moves the position
          // back, say from 100 to 40; that records 0, where the unsigned subtraction would wrap to
          // a huge number.
          const auto before = k.counter->exchange(position);
          if (k.meter) k.meter->record(position > before ? position - before : 0);
        }
      },
      kind);
}

// Sole owner of a descriptor: it closes on destruction and cannot be copied, since two owners
// would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Streams the file range from offset up to offset + length. Two positions are kept because reading
// runs ahead of sending: read_to_ moves when a chunk is read, position_ when the sender confirms
// bytes through sent().
class FileSource final : public BodySource {
 public:
  FileSource(std::shared_ptr<Fd> file, std::uint64_t offset, std::uint64_t length, std::shared_ptr<Pacer> pacer,
             FileBody kind)
      : file_(std::move(file)), position_(offset), end_(offset + length), pacer_(std::move(pacer)), kind_(std::move(kind)) {}

  std::expected<std::string, std::string> read() override {
    const std::uint64_t left = end_ - read_to_;
    // An empty string marks the end of the body. A file that ends before the range does gives one
    // as well, because pread() then returns 0.
    if (left == 0) return std::string();
    std::string chunk(static_cast<std::size_t>(std::min(pacer_->chunk_size(), left)), '\0');
    for (;;) {
      // The offset is passed explicitly, so the descriptor's own file position plays no part and
      // read_to_ alone decides what comes next.
      const ssize_t n = ::pread(file_->fd, chunk.data(), chunk.size(), static_cast<off_t>(read_to_));
      if (n >= 0) {
        // pread() may return fewer bytes than asked; the chunk shrinks to what arrived and the
        // next call goes on from there.
        chunk.resize(static_cast<std::size_t>(n));
        read_to_ += static_cast<std::uint64_t>(n);
        return chunk;
      }
      // A signal that interrupts the read is no failure, so the same range is tried again.
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno).message);
    }
  }

  std::optional<ovist_runtime::Task<void>> wait_for(std::uint64_t n) override { return paced(pacer_, n); }

  void sent(std::uint64_t n) override {
    // position_ starts at the range's offset, so watchers see a place in the whole file: 200 bytes
    // into a part that starts at 1000 reports 1200.
    position_ += n;
    report_position(kind_, position_);
  }

 private:
  std::shared_ptr<Fd> file_;
  std::uint64_t position_;
  // Initialised from position_, which must therefore stay declared above it, as members are
  // initialised in declaration order.
  std::uint64_t read_to_ = position_;
  std::uint64_t end_;
  std::shared_ptr<Pacer> pacer_;
  FileBody kind_;
};

// Cuts the buffer into pacer-sized pieces up front and gives each one away as it is read, so
// memory is released as the body goes out.
class BytesSource final : public BodySource {
 public:
  BytesSource(const std::string& bytes, std::shared_ptr<Pacer> pacer) : pacer_(std::move(pacer)) {
    const auto chunk = static_cast<std::size_t>(pacer_->chunk_size());
    // The chunk size must be above zero for the loop to advance. The last piece may be shorter: 10
    // bytes in chunks of 4 make pieces of 4, 4 and 2. An empty buffer makes none, so the first
    // read() already reports the end.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) pieces_.push_back(bytes.substr(at, chunk));
  }

  std::expected<std::string, std::string> read() override {
    if (pieces_.empty()) return std::string();
    auto piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }

  std::optional<ovist_runtime::Task<void>> wait_for(std::uint64_t n) override { return paced(pacer_, n); }

 private:
  std::shared_ptr<Pacer> pacer_;
  std::deque<std::string> pieces_;
};

// A header name is an HTTP token: not empty, with no controls, spaces, separators or bytes outside
// ASCII.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
  });
}

// Looser than the name check: tabs and bytes above 127 pass, as does an empty value. CR and LF are
// refused because they would end the header line and let a value add headers of its own.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0' || c == 127; });
}

// A PUT of a streamed body to a presigned request, or why it cannot be sent.
std::expected<HttpRequest, CloudError> storage_put(const CloudClient& client, const cloud::PresignedRequest& presigned,
                                                   std::shared_ptr<BodySource> source, std::uint64_t length,
                                                   const Pacer& pacer) {
  HttpRequest request;
  request.method = "PUT";
  request.url = presigned.url;
  // The time limit grows with the body, while stall_timeout is a fixed setting of the client.
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(body_timeout(length, pacer));
  request.stall_timeout = client.timeouts.stall;
  request.lane = Lane::storage;
  // Signed headers are copied unchanged and in order, since the signature covers them. The device
  // token is not added here.
  for (const auto& header : presigned.headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value))
      return std::unexpected(CloudError::unreachable("a signed header of the storage request is not valid in HTTP"));
    request.headers.emplace_back(header.name, header.value);
  }
  request.source = std::move(source);
  request.source_length = length;
  return request;
}

// Takes the result of storage_put as it is, so a request that could not be built ends here without
// touching the network. A reply outside 200 to 299 becomes an error too, so callers that get a
// response know storage accepted the body.
ovist_runtime::Task<CloudResult<HttpResponse>> send_storage(const CloudClient& client,
                                                            std::expected<HttpRequest, CloudError> request) {
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto exchanged = co_await client.http->send(std::move(*request));
  if (!exchanged) co_return std::unexpected(CloudError::unreachable(std::move(exchanged.error().text)));
  if (exchanged->status < 200 || exchanged->status > 299) co_return std::unexpected(storage_refusal(*exchanged));
  co_return std::move(*exchanged);
}

// The ETag of a part's reply, as received.
CloudResult<std::string> etag_of(const HttpResponse& reply) {
  const auto etag = reply.header("etag");
  // A missing ETag fails the upload even though the part was accepted, because the finished upload
  // has to list one for each part.
  if (!etag || !visible_ascii(*etag))
    return std::unexpected(CloudError::storage(reply.status, "storage answered a part without an ETag"));
  return std::string(*etag);
}

std::optional<CloudError> too_few_parts(const cloud::UploadPlan::Multipart& plan, std::uint64_t size) {
  // Fewer parts than the size needs would leave the end of the file unsent, so the plan is refused
  // before the first part goes. Surplus parts are allowed and go out empty.
  if (plan.parts.size() >= cloud::parts_for(size)) return std::nullopt;
  return CloudError::answered(502, fmt::format("the cloud planned {} parts for {} bytes", plan.parts.size(), size));
}

cloud::UploadDone done(std::uint64_t size, std::string sha256, std::optional<cloud::MultipartDone> multipart = {}) {
  return cloud::UploadDone{size, std::move(sha256), std::move(multipart)};
}

// Hashes what goes on to the caller's sink.
class HashingSink final : public BodySink {
 public:
  explicit HashingSink(std::shared_ptr<BodySink> sink) : sink_(std::move(sink)) {}
  // The sink's answer is returned unchanged, so its refusal of a piece still reaches the sender.
  bool write(std::string_view piece) override {
    hash_.update(piece);
    return sink_->write(piece);
  }
  std::string failure() const override { return sink_->failure(); }
  // Covers the pieces written so far, so it is the checksum of the body only once the transfer has
  // ended.
  std::string digest() { return hash_.hex_digest(); }

 private:
  std::shared_ptr<BodySink> sink_;
  checksum::Sha256Stream hash_;
};

// `location` resolved against `base`, or none when either is no URL.
std::optional<std::string> resolved(std::string_view base, std::string_view location) {
  auto from = boost::urls::parse_uri(base);
  // The location may be relative: "8" against a base path of /v1/files/7 gives /v1/files/8, and a
  // full URL replaces the base altogether.
  auto ref = boost::urls::parse_uri_reference(location);
  if (!from || !ref) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*from, *ref, out)) return std::nullopt;
  return std::string(out.buffer());
}

HttpRequest download_request(std::string url, std::shared_ptr<BodySink> sink, const Timeouts& timeouts) {
  HttpRequest request;
  request.url = std::move(url);
  // The body's length is not known in advance, so no overall limit is set and the stall timeout is
  // what bounds a download.
  request.timeout = std::nullopt;
  request.stall_timeout = timeouts.download_stall;
  request.sink = std::move(sink);
  request.lane = Lane::storage;
  return request;
}

}  // namespace

// Opens the file and wraps the range as a source. It blocks on the file system, which is why
// put_file runs it on the storage pool.
CloudResult<std::shared_ptr<BodySource>> open_file_body(const std::filesystem::path& path, std::uint64_t offset,
                                                        std::uint64_t length, std::shared_ptr<Pacer> pacer,
                                                        FileBody kind) {
  const auto failed = [&path](int err) {
    // A path need not be valid UTF-8, so it is converted lossily for the message.
    return std::unexpected(CloudError::io(ovist_protocol::text::lossy_utf8(path.string()), IoError::from_errno(err).message));
  };
  auto opened = ovist_runtime::files::open_footage(path);
  if (!opened)
    return std::unexpected(CloudError::io(ovist_protocol::text::lossy_utf8(path.string()), opened.error().message));
  const int fd = opened->release();
  // The released descriptor gets its new owner at once, so the early return below closes it.
  auto file = std::make_shared<Fd>(fd);
  // The reads do not use this position; the seek makes a file that cannot be seeked, or an offset
  // it rejects, fail here instead of in mid-request.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return failed(errno);
  return std::make_shared<FileSource>(std::move(file), offset, length, std::move(pacer), std::move(kind));
}

std::shared_ptr<BodySource> bytes_body(const std::string& bytes, std::shared_ptr<Pacer> pacer) {
  return std::make_shared<BytesSource>(bytes, std::move(pacer));
}

// Allows 30 seconds plus 2 for each started second of sending at the assumed rate. With no pacer
// rate, 100,000 bytes at 32,768 a second are 4 steps, so 38 seconds; at a pacer rate of 10,000
// they are 10 steps, so 50 seconds. A pacer rate, when set, must not be zero, as it is the
// divisor.
std::chrono::seconds body_timeout(std::uint64_t length, const Pacer& pacer) {
  const auto rate = pacer.rate();
  const std::uint64_t b = rate ? std::min(*rate, kSlowestBodyRate) : kSlowestBodyRate;
  const std::uint64_t steps = length / b + (length % b != 0 ? 1 : 0);
  return std::chrono::seconds(30 + 2 * steps);
}

// Sends one range of the file as the body of a presigned PUT. The pacer must not be null, as it is
// dereferenced for the timeout and the chunk size.
ovist_runtime::Task<CloudResult<HttpResponse>> put_file(const CloudClient& client,
                                                        const cloud::PresignedRequest& request,
                                                        std::filesystem::path path, std::uint64_t offset,
                                                        std::uint64_t length, std::shared_ptr<Pacer> pacer,
                                                        FileBody body) {
  // The job gets its own copies of path and pacer because both are needed again after it has
  // finished.
  auto opening = client.http->storage_pool().spawn([path, offset, length, pacer, body = std::move(body)]() mutable {
    return open_file_body(path, offset, length, std::move(pacer), std::move(body));
  });
  auto opened = co_await opening.join();
  // Two layers can fail: the outer result says whether the job itself ran, the inner one whether
  // the file opened.
  if (!opened) co_return std::unexpected(CloudError::io(ovist_protocol::text::lossy_utf8(path.string()), opened.error().message()));
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  co_return co_await send_storage(client, storage_put(client, request, std::move(**opened), length, *pacer));
}

ovist_runtime::Task<CloudResult<HttpResponse>> put_bytes(const CloudClient& client,
                                                         const cloud::PresignedRequest& request, std::string bytes,
                                                         std::shared_ptr<Pacer> pacer) {
  const std::uint64_t length = bytes.size();
  auto source = bytes_body(bytes, pacer);
  // The source already holds its own copy in pieces, so the original is freed now instead of
  // staying in memory for the whole send. The length had to be taken before this.
  std::string().swap(bytes);
  co_return co_await send_storage(client, storage_put(client, request, std::move(source), length, *pacer));
}

// Carries out the cloud's plan for a file: nothing to send, one PUT, or parts sent one after
// another. The first failure ends the upload. The size and sha256 are the caller's and go into the
// result as given.
ovist_runtime::Task<CloudResult<cloud::UploadDone>> upload_parts(const CloudClient& client,
                                                                 const cloud::UploadPlan& plan,
                                                                 std::filesystem::path path, std::uint64_t size,
                                                                 std::string sha256, std::shared_ptr<Pacer> pacer,
                                                                 FileBody progress) {
  if (plan.is<cloud::UploadPlan::Stored>()) {
    // Nothing is sent for content already stored, so the watcher is told directly that the end has
    // been reached.
    report_position(progress, size);
    co_return done(size, std::move(sha256));
  }
  if (const auto* single = plan.get<cloud::UploadPlan::Single>()) {
    auto sent = co_await put_file(client, single->put, path, 0, size, pacer, progress);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return done(size, std::move(sha256));
  }
  const auto& multipart = *plan.get<cloud::UploadPlan::Multipart>();
  if (auto refused = too_few_parts(multipart, size)) co_return std::unexpected(std::move(*refused));
  cloud::MultipartDone parts{multipart.upload_id, {}};
  for (std::size_t i = 0; i < multipart.parts.size(); ++i) {
    const std::uint64_t offset = i * cloud::kPartSize;
    // The last part takes what remains. The comparison with size comes first because size - offset
    // would wrap for a part that starts past the end.
    const std::uint64_t length = offset < size ? std::min(cloud::kPartSize, size - offset) : 0;
    // Clamping the offset gives a surplus part the empty range at the end of the file, so the
    // reported position never exceeds size.
    auto sent = co_await put_file(client, multipart.parts[i], path, std::min(offset, size), length, pacer, progress);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto etag = etag_of(*sent);
    if (!etag) co_return std::unexpected(std::move(etag.error()));
    // Parts go strictly in order, so the ETag at index i belongs to planned part i.
    parts.etags.push_back(std::move(*etag));
  }
  co_return done(size, std::move(sha256), std::move(parts));
}

// The same plan handling as upload_parts, for content held in memory and without progress reports.
ovist_runtime::Task<CloudResult<cloud::UploadDone>> upload_buffer(const CloudClient& client,
                                                                  const cloud::UploadPlan& plan, std::string bytes,
                                                                  std::string sha256, std::shared_ptr<Pacer> pacer) {
  // Taken first, because the single PUT moves bytes away and the result still needs the size.
  const std::uint64_t size = bytes.size();
  if (plan.is<cloud::UploadPlan::Stored>()) co_return done(size, std::move(sha256));
  if (const auto* single = plan.get<cloud::UploadPlan::Single>()) {
    auto sent = co_await put_bytes(client, single->put, std::move(bytes), pacer);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return done(size, std::move(sha256));
  }
  const auto& multipart = *plan.get<cloud::UploadPlan::Multipart>();
  if (auto refused = too_few_parts(multipart, size)) co_return std::unexpected(std::move(*refused));
  cloud::MultipartDone parts{multipart.upload_id, {}};
  // Every planned part goes, as from a file: one past the end with an empty body.
  for (std::size_t i = 0; i < multipart.parts.size(); ++i) {
    const std::uint64_t offset = i * cloud::kPartSize;
    // substr stops at the end of the buffer, so the last part comes out shorter by itself. It
    // throws for a start beyond the end, hence the check on offset.
    std::string part = offset < size ? bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(cloud::kPartSize))
                                     : std::string();
    auto sent = co_await put_bytes(client, multipart.parts[i], std::move(part), pacer);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto etag = etag_of(*sent);
    if (!etag) co_return std::unexpected(std::move(etag.error()));
    parts.etags.push_back(std::move(*etag));
  }
  co_return done(size, std::move(sha256), std::move(parts));
}

// Asks the cloud with the device token, follows at most one redirect to storage, and hashes the
// body on its way to the sink. Bytes reach the sink before the checksum is compared, so on an
// error the caller must not treat what was written as complete.
ovist_runtime::Task<CloudResult<Download>> download_checked(const CloudClient& client, std::string url,
                                                            std::shared_ptr<BodySink> sink, NamedChecksum check) {
  // Both checks come before the request is built, so a refused token or URL is never sent.
  if (auto refused = token_header_refusal(client.token)) co_return std::unexpected(CloudError::unreachable(std::move(*refused)));
  if (auto refused = plain_text_refusal(url)) co_return std::unexpected(CloudError::unreachable(std::move(*refused)));
  // Kept in a variable as well as in the requests, since the digest is read from it after the
  // transfer.
  auto hashing = std::make_shared<HashingSink>(std::move(sink));
  auto request = download_request(url, hashing, client.timeouts);
  request.headers.emplace_back("authorization", fmt::format("Bearer {}", client.token));
  auto first = co_await client.http->send(std::move(request));
  if (!first) co_return std::unexpected(CloudError::unreachable(std::move(first.error().text)));

  std::optional<std::string> expected;
  // Read before first is moved from below. With a redirect, the checksum therefore comes from the
  // cloud's reply and not from storage. An absent or unprintable header leaves expected empty, and
  // nothing is compared.
  if (auto named = first->header("x-ovist-content-sha256"); named && visible_ascii(*named)) expected = std::string(*named);

  HttpResponse reply;
  if (first->status >= 300 && first->status <= 399) {
    const auto location = first->header("location");
    std::optional<std::string> target;
    if (location && visible_ascii(*location)) target = resolved(url, *location);
    if (!target) co_return std::unexpected(CloudError::answered(first->status, "a redirect without a location"));
    // A fresh request without the authorization header, so the token does not go to the redirect's
    // target.
    auto second = co_await client.http->send(download_request(std::move(*target), hashing, client.timeouts));
    if (!second) co_return std::unexpected(CloudError::unreachable(std::move(second.error().text)));
    // A second redirect is not followed; it counts as a refusal like any other status outside 200
    // to 299.
    if (second->status < 200 || second->status > 299) co_return std::unexpected(storage_refusal(*second));
    reply = std::move(*second);
  } else {
    auto accepted_reply = read_error(std::move(*first));
    if (!accepted_reply) co_return std::unexpected(std::move(accepted_reply.error()));
    reply = std::move(*accepted_reply);
  }
  auto digest = hashing->digest();
  // The comparison is of exact text, so the header must use the same letter case as hex_digest.
  // Unless the caller asked for checked, a mismatch is not an error, and both values are returned
  // for the caller to compare.
  if (check == NamedChecksum::checked && expected && digest != *expected) co_return std::unexpected(CloudError::checksum_mismatch());
  co_return Download{std::move(reply), std::move(expected), std::move(digest)};
}

}  // namespace ovist_recorder::cloud::client

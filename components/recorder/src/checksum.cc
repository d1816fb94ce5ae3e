// SHA-256 and part MD5s over OpenSSL's digest interface, read in 256 KiB chunks.
#include "recorder/checksum.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "recorder/blocking_io.h"
#include "runtime/files/footage_file.h"

namespace ovist_recorder::checksum {
namespace {

using files::IoError;
using files::IoResult;

// Lets `Digest` free its context on each early return, so the error paths below need no cleanup of
// their own.
struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// Only a regular file is hashed: a FIFO or a device at the path (a damaged row, another
// program's doing) is refused at once, never waited on or read without end.
IoResult<files::FootageFile> open_for_reading(const std::filesystem::path& path) { return files::open_footage(path); }

// Zero means end of file. A result may be shorter than asked, so callers loop and count what
// arrived; a read interrupted by a signal is simply repeated.
IoResult<std::size_t> read_some(int fd, unsigned char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

IoError digest_failure() { return IoError{IoError::Kind::other, "the digest library failed"}; }

IoResult<Digest> start(const EVP_MD* md) {
  Digest ctx(EVP_MD_CTX_new());
  // Covers a failed allocation and a failed initialisation alike; in the second case the context
  // is freed as `ctx` goes out of scope.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::unexpected(digest_failure());
  return ctx;
}

// The digest so far; the context is spent.
IoResult<std::vector<unsigned char>> finish(EVP_MD_CTX* ctx) {
  // Room for the largest digest the library has, then cut to the real length: 32 bytes for
  // SHA-256, 16 for MD5.
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1) return std::unexpected(digest_failure());
  out.resize(len);
  return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  // Four characters per started group of three bytes: an MD5 of 16 bytes takes 4 * ((16 + 2) / 3)
  // = 24. `EVP_EncodeBlock` also writes a closing NUL, which falls on the string's own terminator
  // and isn't counted in `n`.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string lower_hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace

struct Sha256::State {
  Digest ctx;
};

// The constructor, moves and destructor are defined after `State` because the `unique_ptr` needs
// the complete type to destroy it.
Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

IoResult<Sha256> Sha256::start() {
  // The qualifier is needed: inside the class, plain `start` would name this member function.
  auto ctx = checksum::start(EVP_sha256());
  if (!ctx) return std::unexpected(ctx.error());
  return Sha256(std::make_unique<State>(State{std::move(*ctx)}));
}

IoResult<void> Sha256::update(const void* data, std::size_t size) {
  // `state_` is null once the object was finished or moved from; the call then reports an error
  // instead of touching a context that is gone.
  if (!state_ || EVP_DigestUpdate(state_->ctx.get(), data, size) != 1) return std::unexpected(digest_failure());
  return {};
}

IoResult<std::string> Sha256::finish_hex() {
  if (!state_) return std::unexpected(digest_failure());
  auto digest = finish(state_->ctx.get());
  // Dropped whether or not finishing worked, so an object gives at most one digest and a second
  // call fails.
  state_.reset();
  if (!digest) return std::unexpected(digest.error());
  return lower_hex(*digest);
}

// Reads chunk by chunk into one buffer, so memory use doesn't grow with the file. It blocks;
// `hash_file` is the form for coroutines.
IoResult<std::string> hash_file_blocking(const std::filesystem::path& path) {
  ovist_runtime::describe_blocking_job("taking the SHA-256 of " + path.string());
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  auto sha = Sha256::start();
  if (!sha) return std::unexpected(sha.error());
  std::vector<unsigned char> buf(kReadChunk);
  for (;;) {
    auto n = read_some(file->get(), buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto fed = sha->update(buf.data(), *n); !fed) return std::unexpected(fed.error());
  }
  return sha->finish_hex();
}

// Gives one base64 MD5 per part in file order. With a part size of 100, a file of 250 bytes yields
// three, over 100, 100 and 50 bytes.
IoResult<std::vector<std::string>> part_md5s_blocking(const std::filesystem::path& path, std::uint64_t part_size) {
  ovist_runtime::describe_blocking_job("taking the part MD5s of " + path.string());
  if (part_size == 0) return std::unexpected(IoError::invalid_data("a part size of 0 bytes"));
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::string> parts;
  std::vector<unsigned char> buf(kReadChunk);
  auto ctx = start(EVP_md5());
  if (!ctx) return std::unexpected(ctx.error());
  std::uint64_t in_part = 0;
  bool any = false;
  for (;;) {
    // A read never crosses a part's end: with parts of 300 KiB, the second read asks for 44 KiB.
    // `in_part` is below `part_size` here, so `want` is at least 1 and a result of 0 can only mean
    // end of file.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, part_size - in_part));
    auto n = read_some(file->get(), buf.data(), want);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx->get(), buf.data(), *n) != 1) return std::unexpected(digest_failure());
    in_part += *n;
    any = true;
    // A part is closed as soon as it is full, and finishing spends the context, so the next part
    // needs a new one. A file that is an exact multiple of the part size therefore ends with
    // `in_part` at 0 and gets no extra empty part.
    if (in_part == part_size) {
      auto digest = finish(ctx->get());
      if (!digest) return std::unexpected(digest.error());
      parts.push_back(base64(*digest));
      ctx = start(EVP_md5());
      if (!ctx) return std::unexpected(ctx.error());
      in_part = 0;
    }
  }
  // A last short part; or, for an empty file, the digest of empty input.
  if (in_part > 0 || !any) {
    auto digest = finish(ctx->get());
    if (!digest) return std::unexpected(digest.error());
    parts.push_back(base64(*digest));
  }
  return parts;
}

struct Sha256Stream::Context {
  Digest digest;
};

// A constructor can't return an error, so a failed start leaves `digest` null; `update` then does
// nothing and `hex_digest` returns an empty string.
Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
  if (auto started = start(EVP_sha256())) ctx_->digest = std::move(*started);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (ctx_->digest) EVP_DigestUpdate(ctx_->digest.get(), bytes.data(), bytes.size());
}

std::string Sha256Stream::hex_digest() {
  if (!ctx_->digest) return {};
  auto digest = finish(ctx_->digest.get());
  // Finishing spent the old context. A new one takes its place, so bytes fed after this call
  // belong to a new digest.
  if (auto started = start(EVP_sha256())) ctx_->digest = std::move(*started);
  return digest ? lower_hex(*digest) : std::string();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256Stream stream;
  stream.update(bytes);
  return stream.hex_digest();
}

std::vector<std::string> part_md5s_of(std::string_view bytes, std::uint64_t part_size) {
  std::vector<std::string> parts;
  // An empty list stands for a zero part size here and for a digest failure below.
  if (part_size == 0) return parts;
  std::size_t offset = 0;
  // The body runs once even for empty input, which gives the one digest of nothing that
  // `part_md5s_blocking` also gives for an empty file.
  do {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(part_size, bytes.size() - offset));
    auto ctx = start(EVP_md5());
    if (!ctx || EVP_DigestUpdate(ctx->get(), bytes.data() + offset, n) != 1) return {};
    auto digest = finish(ctx->get());
    if (!digest) return {};
    parts.push_back(base64(*digest));
    offset += n;
  } while (offset < bytes.size());
  return parts;
}

ovist_runtime::Task<IoResult<std::string>> hash_file(ovist_runtime::BlockingPool& pool, std::filesystem::path path,
                                                    std::string join_failure) {
  // The path is moved into the job, which therefore doesn't refer to this function's parameters
  // while it runs on the pool.
  return run_blocking_io<std::string>(
      pool, [path = std::move(path)] { return hash_file_blocking(path); }, std::move(join_failure));
}

}  // namespace ovist_recorder::checksum

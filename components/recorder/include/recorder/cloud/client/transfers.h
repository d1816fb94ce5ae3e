// Bytes between the recorder and the cloud's storage: PUTs to presigned requests from a file
// range or from memory, carried out plans, and downloads checked against the SHA-256 the cloud
// names. Storage bodies are paced by the shared pacer and go on the HTTP client's storage lane.
// Nothing retries; callers do. Any task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "protocol/cloud/upload_plan.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "recorder/cloud/upload/rate_meter.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::client {

using upload::pace::Pacer;

// The time limit of a storage request with a body of `length` bytes: 30 s + 2 s × ⌈length / B⌉,
// B the pacer's rate but at most 32,768 bytes per second (32,768 unpaced).
std::chrono::seconds body_timeout(std::uint64_t length, const Pacer& pacer);

// What a file body does after each chunk, besides pacing it.
struct PlainBody {};
// Told the position reached in the file (the range's start plus the bytes sent) after each
// chunk; it must not block.
struct ProgressBody {
  std::function<void(std::uint64_t position)> report;
};
// Stores the position into the counter; the meter gets what the counter grew by (0 when it
// held more).
struct CounterBody {
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::shared_ptr<upload::RateMeter> meter;
};
using FileBody = std::variant<PlainBody, ProgressBody, CounterBody>;

// The body of a file range: opened and positioned now (blocking), read one chunk of the pacer's
// chunk size at a time, each chunk waiting on the pacer; a file that ends early ends the body
// early. `Io` when the file cannot be opened or positioned.
CloudResult<std::shared_ptr<BodySource>> open_file_body(const std::filesystem::path& path, std::uint64_t offset,
                                                        std::uint64_t length, std::shared_ptr<Pacer> pacer,
                                                        FileBody kind);

// The body of bytes in memory: cut once into chunks of the pacer's chunk size at creation, each
// chunk waiting on the pacer.
std::shared_ptr<BodySource> bytes_body(const std::string& bytes, std::shared_ptr<Pacer> pacer);

// PUT of `length` bytes of the file from `offset` to the presigned request: Content-Length the
// length, the signed headers after it, no authorization. The file is opened and positioned
// before any request (`Io` when it cannot be); a read failure, a file that ends early or a
// failed exchange is `Unreachable`, a refusal of the storage `Storage`. The reply's headers
// stay for the caller.
ovist_runtime::Task<CloudResult<HttpResponse>> put_file(const CloudClient& client,
                                                        const ovist_protocol::cloud::PresignedRequest& request,
                                                        std::filesystem::path path, std::uint64_t offset,
                                                        std::uint64_t length, std::shared_ptr<Pacer> pacer,
                                                        FileBody body = PlainBody{});

// The same for bytes in memory, cut into chunks of the pacer's chunk size once, at the start.
ovist_runtime::Task<CloudResult<HttpResponse>> put_bytes(const CloudClient& client,
                                                         const ovist_protocol::cloud::PresignedRequest& request,
                                                         std::string bytes, std::shared_ptr<Pacer> pacer);

// Carries out a plan for a file of `size` bytes: `stored` sends nothing and reports the whole
// size to `progress` at once; `single` sends the file; `multipart` sends each planned part in turn
// (a part past the end with an empty body) and keeps its ETag as received. A plan with fewer
// parts than the size fills is refused before anything is sent.
ovist_runtime::Task<CloudResult<ovist_protocol::cloud::UploadDone>> upload_parts(
    const CloudClient& client, const ovist_protocol::cloud::UploadPlan& plan, std::filesystem::path path,
    std::uint64_t size, std::string sha256, std::shared_ptr<Pacer> pacer, FileBody progress);

// The same for bytes in memory, part by planned part.
ovist_runtime::Task<CloudResult<ovist_protocol::cloud::UploadDone>> upload_buffer(
    const CloudClient& client, const ovist_protocol::cloud::UploadPlan& plan, std::string bytes, std::string sha256,
    std::shared_ptr<Pacer> pacer);

struct Download {
  // The reply that carried the body (its body went to the sink).
  HttpResponse reply;
  // What the cloud's first reply named in x-ovist-content-sha256, when it did.
  std::optional<std::string> expected_sha256;
  // The SHA-256 of the bytes the sink took.
  std::string sha256;
};

// What a download does with the SHA-256 the cloud names: compare the bytes with it, or leave
// the comparison to the caller, who knows the checksum from elsewhere.
enum class NamedChecksum { checked, ignored };

// GET of the cloud API `url` with the bearer token, its 2xx body streamed into `sink`. A 3xx is
// followed once, to its location resolved against `url`, without the token. No limit on the whole
// exchange, but the client's `download_stall` without a byte fails it `Unreachable`; so does a
// body the sink refuses (one past the size the caller expects). Bytes other than the cloud named
// are `ChecksumMismatch` (unless `check` is `ignored`). A token that is no header value is
// refused before anything is sent.
ovist_runtime::Task<CloudResult<Download>> download_checked(const CloudClient& client, std::string url,
                                                            std::shared_ptr<BodySink> sink,
                                                            NamedChecksum check = NamedChecksum::checked);

}  // namespace ovist_recorder::cloud::client

// The file work of one upload, on the blocking pool: a file's size (none when it is gone), its
// SHA-256, and the digest that asks the cloud for a plan. Failures come back as the text the
// upload ends with, "{path}: {error}", or as `Io` for the digest. Any task.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/cloud/upload_plan.h"
#include "recorder/cloud/client/cloud_error.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload::worker {

// The path as people see it.
std::string shown(const std::filesystem::path& path);

// The size from the file's metadata; none when the file or its folder does not exist.
ovist_runtime::Task<std::expected<std::optional<std::uint64_t>, std::string>> file_size(ovist_runtime::BlockingPool& pool,
                                                                                        std::filesystem::path path);

// The SHA-256 as 64 lower-case hexadecimal characters.
ovist_runtime::Task<std::expected<std::string, std::string>> file_checksum(ovist_runtime::BlockingPool& pool,
                                                                           std::filesystem::path path);

// {size, sha256, partMd5} with the MD5s read from the file now; size and SHA-256 are taken as
// given. `Io` with the path and the system's error.
ovist_runtime::Task<client::CloudResult<ovist_protocol::cloud::UploadDigest>> upload_digest(
    ovist_runtime::BlockingPool& pool, std::filesystem::path path, std::uint64_t size, std::string sha256);

}  // namespace ovist_recorder::cloud::upload::worker

// What a transfer task or a peer leg reports once, at its end, in `TransferDone`: the one result
// that the orchestrator applies to the library (transfers::run). Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "protocol/quantities.h"
#include "recorder/fs/partial_copies.h"

namespace ovist_recorder::orchestrator::transfers {

namespace outcomes {

struct Failed {
  std::string message;
};

// The cloud holds the file now.
struct Uploaded {
  std::optional<std::string> checksum;
  std::uint64_t bytes = 0;
};

// The file fetched from the cloud, in its final place.
struct Downloaded {
  std::filesystem::path file;
  std::uint64_t bytes = 0;
  std::string checksum;
};

// A peer leg handed the file to the relay, which keeps it until `expires_at`.
struct Sent {
  ovist_protocol::UnixMillis expires_at;
};

// A peer leg fetched the file from the relay and checked it.
struct Received {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// A move between this PC's volumes copied everything: the new video and thumbnail, the ones
// they replace, and the thumbnail and derivative copies to remove should the move not be kept.
struct Moved {
  std::filesystem::path file;
  std::optional<std::filesystem::path> thumbnail;
  std::optional<std::filesystem::path> old_file;
  std::optional<std::filesystem::path> old_thumbnail;
  std::uint64_t bytes = 0;
  std::string checksum;
  ::ovist_recorder::fs::PartialCopies leftovers;
};

}  // namespace outcomes

using TransferOutcome = std::variant<outcomes::Failed, outcomes::Uploaded, outcomes::Downloaded, outcomes::Sent,
                                     outcomes::Received, outcomes::Moved>;

}  // namespace ovist_recorder::orchestrator::transfers

/*
 * Computes the running state of a transfer from its byte counts.
 */
#include "protocol/library/transfer.h"

#include <algorithm>

namespace ovist_protocol::library {

TransferRunning running_after(std::uint64_t bytes_done, std::uint64_t bytes) {
  // Keeps an empty transfer from dividing by zero. The fraction stops at 1, while `bytes_done` is
  // passed on as given.
  const double whole = bytes == 0 ? 1.0 : static_cast<double>(bytes);
  const double fraction = std::min(1.0, static_cast<double>(bytes_done) / whole);
  return TransferRunning{static_cast<float>(fraction), bytes_done};
}

}  // namespace ovist_protocol::library

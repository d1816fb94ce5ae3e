/*
 * Caps an acknowledgement at the highest seq sent: 9 against seqs 3 and 5 gives 5, an empty push
 * 0.
 */
#include "protocol/catalog/catalog_feed.h"

#include <algorithm>

namespace ovist_protocol::catalog {

std::uint64_t trim_through(const CatalogAck& ack, const CatalogPush& sent) {
  std::uint64_t highest = 0;
  for (const auto& c : sent.changes) highest = std::max(highest, c.seq);
  return std::min(ack.applied_through, highest);
}

}  // namespace ovist_protocol::catalog

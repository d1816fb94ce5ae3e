// The codecs of the catalog records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/catalog/catalog_change.h"
#include "protocol/catalog/catalog_feed.h"

namespace ovist_protocol::json {

template struct TaggedCodec<catalog::CatalogEntity>;
template struct TaggedCodec<catalog::CatalogChangeKind>;
template struct RecordCodec<catalog::LocalChange>;
template struct RecordCodec<catalog::CatalogPush>;
template struct RecordCodec<catalog::CatalogAck>;
template struct RecordCodec<catalog::FeedChange>;
template struct RecordCodec<catalog::CatalogFeed>;

}  // namespace ovist_protocol::json

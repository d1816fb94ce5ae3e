// Reading the stored cloud link at start.
#include "recorder/library/cloud_link.h"

namespace ovist_recorder::library::cloud_link {

ovist_runtime::Task<LibraryResult<std::optional<CloudLink>>> read(Library lib) {
  auto url = co_await lib.meta("cloud_url");
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto token = co_await lib.meta("cloud_token");
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!*url || !*token) co_return std::optional<CloudLink>();
  auto ingest = co_await lib.meta("cloud_ingest_url");
  if (!ingest) co_return std::unexpected(std::move(ingest.error()));
  std::string ingest_url = *ingest ? std::move(**ingest) : **url;
  co_return CloudLink{std::move(**url), std::move(**token), std::move(ingest_url)};
}

}  // namespace ovist_recorder::library::cloud_link

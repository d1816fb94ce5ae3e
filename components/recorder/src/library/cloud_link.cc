// The stored cloud link: read at start, written by pairing, removed by unlinking.
#include "recorder/library/cloud_link.h"

#include <array>
#include <string_view>

#include "recorder/library/sql.h"
#include "try.h"

namespace ovist_recorder::library::cloud_link {
namespace {

// Every key of the link and of its catalog sync, in the order unlinking removes them.
constexpr std::array<std::string_view, 8> kLinkKeys{
    "cloud_url",         "cloud_ingest_url",
    "cloud_token",       "cloud_snapshot",
    "cloud_feed_cursor", "cloud_account_settings_dirty",
    "cloud_role_dirty",  "cloud_game_icons_settled"};

}  // namespace

// A link needs both its URL and its token: if either key is missing, the result is a successful
// read holding an empty optional, and an error is returned only when a meta read itself fails.
ovist_runtime::Task<LibraryResult<std::optional<CloudLink>>> read(Library lib) {
  auto url = co_await lib.meta("cloud_url");
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto token = co_await lib.meta("cloud_token");
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!*url || !*token) co_return std::optional<CloudLink>();
  auto ingest = co_await lib.meta("cloud_ingest_url");
  if (!ingest) co_return std::unexpected(std::move(ingest.error()));
  // Without a stored ingest URL the main URL serves for both. It has to be copied here, because
  // the next line moves it into the result.
  std::string ingest_url = *ingest ? std::move(**ingest) : **url;
  co_return CloudLink{std::move(**url), std::move(**token), std::move(ingest_url)};
}

// The ingest URL starts out equal to the main one, and the sync cursor and dirty flags are handed
// over without a value, so they don't carry over from an earlier link. Everything goes into one
// set_meta_values call.
ovist_runtime::Task<LibraryResult<void>> store(Library lib, std::string url, std::string token) {
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  values.emplace_back("cloud_url", url);
  values.emplace_back("cloud_ingest_url", std::move(url));
  values.emplace_back("cloud_token", std::move(token));
  for (const char* key : {"cloud_feed_cursor", "cloud_account_settings_dirty", "cloud_role_dirty"})
    values.emplace_back(key, std::nullopt);
  return lib.set_meta_values(std::move(values));
}

// The link's keys and the rows of changes go in one transaction: an early return on any failed
// step destroys tx, which rolls back the deletions made so far.
ovist_runtime::Task<LibraryResult<void>> remove(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    for (const auto key : kLinkKeys) {
      LIB_TRY(st, db.conn.prepare("DELETE FROM meta WHERE key = ?1"));
      LIB_CHECK(sql::bind_all(st, key));
      LIB_CHECK(st.run());
    }
    LIB_TRY(rows, db.conn.prepare("DELETE FROM changes"));
    LIB_CHECK(rows.run());
    LIB_CHECK(tx.commit());
    // Switched off only after the commit, so a failed unlinking leaves the flag as it was.
    db.changes.set_enabled(false);
    return {};
  });
}

}  // namespace ovist_recorder::library::cloud_link

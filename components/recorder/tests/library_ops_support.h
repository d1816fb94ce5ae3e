// Shared pieces of the library operation tests: an open library with this PC's device id, record
// makers, and the change log as records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_support.h"
#include "protocol/catalog/catalog_change.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"

namespace ovist_recorder::testing {

namespace pl = ovist_protocol::library;
namespace cat = ovist_protocol::catalog;
using ovist_protocol::Bytes;
using ovist_protocol::ClipId;
using ovist_protocol::DeviceId;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;

// A fixed id whose text sorts by `n`.
template <class Id>
Id numbered(int n) {
  // Holds the 36 characters of an id and the closing null. The zero padding to twelve digits makes
  // text order match number order, so 2 sorts before 10. That holds while `n` is not negative.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *Id::parse(text);
}

class LibraryOpsTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The library is opened before the raw write, because the row below needs the `meta` table to
    // be there. With the id stored, locations built from `self_` match the ones the library writes
    // for this PC.
    lib_.emplace(open());
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("INSERT OR REPLACE INTO meta VALUES ('device_id', '" + self_.to_string() + "')"), "");
  }

  library::Library& lib() { return *lib_; }
  // The first column of the first row of a query on a second connection; "<null>" for none.
  std::string one(const std::string& sql) {
    RawDb raw(db_path());
    return raw.one(sql).value_or("<null>");
  }

  // The value of a finished operation; a failure fails the test.
  template <class T>
  T ok(ovist_runtime::Task<library::LibraryResult<T>> op) {
    auto r = wait(std::move(op));
    // The message is streamed when the check fails, so `error()` is not asked of a result that
    // holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // After a failure the test goes on with an empty `T`, so `T` must be default constructible; a
    // void operation returns nothing.
    if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
  }
  // The error of a failed operation.
  template <class T>
  library::LibraryError fails(ovist_runtime::Task<library::LibraryResult<T>> op) {
    auto r = wait(std::move(op));
    EXPECT_FALSE(r.has_value());
    return r ? library::LibraryError::invalid("it succeeded") : r.error();
  }

  library::sessions::NewSession new_session(SessionId id, UnixMillis started = UnixMillis{1000}) {
    library::sessions::NewSession s;
    s.id = id;
    s.device_id = self_;
    s.kind = pl::SessionKind::full;
    s.started_at = started;
    s.dir = "/v/A/" + id.to_string();
    return s;
  }
  SessionId add_session(UnixMillis started = UnixMillis{1000}) {
    auto id = SessionId::generate();
    ok(library::sessions::insert_session(lib(), new_session(id, started)));
    return id;
  }
  void end(const SessionId& id, UnixMillis at = UnixMillis{5000}) {
    ok(library::sessions::end_session(lib(), id, at));
  }

  pl::Clip make_clip(const SessionId& session, UnixMillis created = UnixMillis{2000}) {
    pl::Clip c;
    c.id = ClipId::generate();
    c.session_id = session;
    // One second of media, counted in microseconds.
    c.range = pl::MediaRange{MediaTime{0}, MediaTime{1'000'000}};
    c.title = "Clip";
    c.created_at = created;
    c.origin = pl::ClipOrigin{pl::TimelineCutOrigin{}};
    c.state = pl::ClipState{pl::ClipReady{}};
    c.recorded_on = self_;
    return c;
  }

  // Every recorded change, oldest first.
  std::vector<cat::CatalogChangeKind> changes() {
    RawDb raw(db_path());
    std::vector<cat::CatalogChangeKind> out;
    const std::string all = raw.column("SELECT change FROM changes ORDER BY seq");
    // Rows are JSON objects joined by ","; split at the top level.
    int depth = 0;
    std::size_t begin = 0;
    // Braces and quotes inside a JSON string must not move `depth`, so strings are tracked apart.
    bool in_string = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const char c = all[i];
      if (in_string) {
        // Skips the escaped character, so `\"` does not end the string.
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        if (--depth == 0 && c == '}') {
          auto v = ovist_protocol::json::from_json<cat::CatalogChangeKind>(all.substr(begin, i + 1 - begin));
          EXPECT_TRUE(v.has_value()) << all.substr(begin, i + 1 - begin);
          if (v) out.push_back(std::move(*v));
          // Steps over the closing brace and the comma. In `{"a":1},{"b":2}` the first object
          // closes at 6 and the next begins at 8.
          begin = i + 2;
        }
      }
    }
    return out;
  }
  std::vector<std::int64_t> change_times() {
    RawDb raw(db_path());
    std::vector<std::int64_t> out;
    const std::string all = raw.column("SELECT at FROM changes ORDER BY seq");
    std::size_t pos = 0;
    // For "10,20" the first comma is at 2 and `pos` becomes 3; the last number ends at the text's
    // end, which leaves `pos` past it and stops the loop. An empty log gives no times.
    while (pos < all.size()) {
      auto comma = all.find(',', pos);
      if (comma == std::string::npos) comma = all.size();
      out.push_back(std::stoll(all.substr(pos, comma - pos)));
      pos = comma + 1;
    }
    return out;
  }
  // Writes made before this call leave no rows in `changes()`, so tests seed first and switch it
  // on just before the step they check.
  void record_changes() { lib().changes().set_enabled(true); }

  DeviceId self_ = DeviceId::generate();
  // Empty until `SetUp` has run, so `lib()` must not be called earlier.
  std::optional<library::Library> lib_;
};

}  // namespace ovist_recorder::testing

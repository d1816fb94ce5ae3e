// simdjson's on-demand reader filling the peer clip records. Built for AVX2 on its own: the
// on-demand API takes its kernel from the compiler's target, not at run time.
#include <simdjson.h>

#include <limits>
#include <type_traits>

#include "peer_clip.h"

namespace bench_peer {
namespace {

namespace od = simdjson::ondemand;

// Turns a JSON array of clips into Clip records in one forward pass, without building a tree
// first. The reader's State owns the padded text and the parser; read opens the document and hands
// each object to clip, which passes nested ones to placement and location and single values to the
// small typed helpers. Each helper returns false on an error, and one false anywhere makes read
// return nothing. Unknown keys are skipped, and absent ones leave the record's member as it was.
// Values must be consumed while their field is current, because the cursor only moves forward.
bool uuid(od::value v, Uuid16& out) {
  std::string_view s;
  return !v.get_string().get(s) && parse_uuid(s, out);
}
// Unsigned targets are range-checked after reading 64 bits: a 32-bit one takes 4294967295 and
// refuses 4294967296. A negative number already fails in get_uint64.
template <class I>
bool integer(od::value v, I& out) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t n;
    if (v.get_int64().get(n)) return false;
    out = static_cast<I>(n);
  } else {
    std::uint64_t n;
    if (v.get_uint64().get(n) || n > std::numeric_limits<I>::max()) return false;
    out = static_cast<I>(n);
  }
  return true;
}
// The view points into the parser's own string buffer, which a later document reuses, so the
// characters are copied out.
bool text(od::value v, std::string& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

// The only record here with a required member: without "type" the result is false. The flag is set
// on the way and tested at the end, so the key may come at any position.
bool location(od::object o, Location& out) {
  bool typed = false;
  for (auto field : o) {
    std::string_view key;
    od::value x;
    if (field.unescaped_key().get(key) || field.value().get(x)) return false;
    if (key == "type") {
      std::string_view t;
      if (x.get_string().get(t)) return false;
      out.cloud = t == "cloud";
      // "cloud" sets the flag, "device" clears it and passes, and another word such as "disk"
      // fails the record.
      if (!out.cloud && t != "device") return false;
      typed = true;
    } else if (key == "deviceId") {
      if (!uuid(x, out.device)) return false;
    } else if (key == "volumeId") {
      // The optional is filled first and written in place. A null is not let through here, as it
      // isn't a string, unlike a placement's checksum.
      if (!uuid(x, out.volume.emplace())) return false;
    }
  }
  return typed;
}

// No member is required, so an empty object succeeds and leaves the placement unchanged.
bool placement(od::object o, Placement& out) {
  for (auto field : o) {
    std::string_view key;
    od::value x;
    if (field.unescaped_key().get(key) || field.value().get(x)) return false;
    if (key == "location") {
      od::object l;
      if (x.get_object().get(l) || !location(l, out.location)) return false;
    } else if (key == "state") {
      std::string_view s;
      // Stores the index and tests it in one step; a negative one fails the record.
      if (x.get_string().get(s) || (out.state = state_index(s)) < 0) return false;
    } else if (key == "bytes") {
      if (!integer(x, out.bytes)) return false;
    } else if (key == "checksum") {
      // Null is tested before emplace, so the optional stays empty instead of holding an empty
      // string.
      if (x.is_null()) continue;
      if (!text(x, out.checksum.emplace())) return false;
    } else if (key == "updatedAt") {
      if (!integer(x, out.updated_at)) return false;
    }
  }
  return true;
}

// Fills `out` in place and returns at the first error, so a false result can leave it half
// written; the caller then discards the whole list.
bool clip(od::object o, Clip& out) {
  for (auto field : o) {
    std::string_view key;
    od::value x;
    if (field.unescaped_key().get(key) || field.value().get(x)) return false;
    if (key == "id") {
      if (!uuid(x, out.id)) return false;
    } else if (key == "sessionId") {
      if (!uuid(x, out.session_id)) return false;
    } else if (key == "range") {
      od::object r;
      if (x.get_object().get(r)) return false;
      for (auto f : r) {
        std::string_view k;
        od::value y;
        if (f.unescaped_key().get(k) || f.value().get(y)) return false;
        if (k == "start" && !integer(y, out.start)) return false;
        if (k == "end" && !integer(y, out.end)) return false;
      }
    } else if (key == "title") {
      if (!text(x, out.title)) return false;
    } else if (key == "game") {
      if (x.is_null()) continue;
      od::object g;
      if (x.get_object().get(g)) return false;
      // Emplaced before the members are read, so a game object without members still counts as
      // present.
      Game& game = out.game.emplace();
      for (auto f : g) {
        std::string_view k;
        od::value y;
        if (f.unescaped_key().get(k) || f.value().get(y)) return false;
        if (k == "id" && !text(y, game.id)) return false;
        if (k == "name" && !text(y, game.name)) return false;
      }
    } else if (key == "createdAt") {
      if (!integer(x, out.created_at)) return false;
    } else if (key == "origin") {
      od::object g;
      if (x.get_object().get(g)) return false;
      for (auto f : g) {
        std::string_view k;
        od::value y;
        if (f.unescaped_key().get(k) || f.value().get(y)) return false;
        if (k == "type") {
          std::string_view t;
          if (y.get_string().get(t)) return false;
          out.timeline_cut = t == "timelineCut";
          if (!out.timeline_cut && t != "hotkey") return false;
        } else if (k == "seconds" && !integer(y, out.seconds)) {
          return false;
        }
      }
    } else if (key == "state") {
      od::object g;
      if (x.get_object().get(g)) return false;
      for (auto f : g) {
        std::string_view k;
        od::value y;
        if (f.unescaped_key().get(k) || f.value().get(y)) return false;
        if (k == "type") {
          std::string_view t;
          // The word is checked but not stored: a failure is recorded only through "reason", which
          // fills `failed`.
          if (y.get_string().get(t) || (t != "ready" && t != "failed")) return false;
        } else if (k == "reason" && !text(y, out.failed.emplace())) {
          return false;
        }
      }
    } else if (key == "tags") {
      od::array a;
      if (x.get_array().get(a)) return false;
      for (auto t : a) {
        od::value y;
        // The new element is appended first and written in place, which saves moving a temporary
        // string.
        if (t.get(y) || !text(y, out.tags.emplace_back())) return false;
      }
    } else if (key == "starred") {
      if (x.get_bool().get(out.starred)) return false;
    } else if (key == "reviewed") {
      if (x.get_bool().get(out.reviewed)) return false;
    } else if (key == "deletedAt") {
      if (x.is_null()) continue;
      if (!integer(x, out.deleted_at.emplace())) return false;
    } else if (key == "size") {
      if (x.is_null()) continue;
      if (!integer(x, out.size.emplace())) return false;
    } else if (key == "recordedOn") {
      if (!uuid(x, out.recorded_on)) return false;
    } else if (key == "placements") {
      od::array a;
      if (x.get_array().get(a)) return false;
      for (auto p : a) {
        od::object po;
        if (p.get_object().get(po) || !placement(po, out.placements.emplace_back())) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Construction copies the text with the extra bytes simdjson needs past its end, because its
// vector loads may read beyond the last character. Keeping the parser here lets repeated reads
// reuse its buffers.
struct SimdjsonClipReader::State {
  explicit State(const std::string& t) : text(t) {}
  od::parser parser;
  simdjson::padded_string text;
};

SimdjsonClipReader::SimdjsonClipReader(const std::string& text) : state_(std::make_unique<State>(text)) {}
// Defined after State is complete, since destroying the unique_ptr needs the full type.
SimdjsonClipReader::~SimdjsonClipReader() = default;

// Members are read in the order met, as the other readers do.
std::optional<std::vector<Clip>> SimdjsonClipReader::read() {
  od::parser& parser = state_->parser;
  const simdjson::padded_string& text = state_->text;
  od::document doc;
  // This step only indexes the structure; a malformed value surfaces later, when its field is
  // read. The document refers to both the parser and the text, so neither may change while it is
  // in use.
  if (parser.iterate(text).get(doc)) return std::nullopt;
  od::array a;
  if (doc.get_array().get(a)) return std::nullopt;
  std::vector<Clip> out;
  // Up to 10000 clips are appended without moving earlier ones; larger inputs still work and just
  // regrow the vector.
  out.reserve(10000);
  for (auto v : a) {
    od::object o;
    // One bad element rejects the whole array, and errors from the array iteration itself surface
    // in the same test.
    if (v.get_object().get(o) || !clip(o, out.emplace_back())) return std::nullopt;
  }
  return out;
}


}  // namespace bench_peer

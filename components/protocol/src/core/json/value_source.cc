// The buffered reader's tagged values and unit enumerations.
#include "protocol/json/value_source.h"

namespace ovist_protocol::json {

// Accepts a tag as a variant name or as an unsigned index. With three variants, index 2 is taken
// and 3 is refused as an invalid value. Other kinds, a signed integer included, are a type fault.
Result<std::size_t> ValueSource::read_tag(const TagInfo& info, Value& tag) const {
  if (auto* s = tag.get<std::string>()) return info.variants.match(*s);
  if (auto* u = tag.get<std::uint64_t>()) {
    if (*u < info.variants.size) return static_cast<std::size_t>(*u);
    return std::unexpected(fault::invalid_value(describe_integer(*u),
                                                "variant index 0 <= i < " + std::to_string(info.variants.size)));
  }
  return std::unexpected(fault::invalid_type(describe(tag), "variant identifier"));
}

// Moves the members out of the held value, so after a success the source no longer holds them.
Result<TagRead> ValueSource::read_tagged(const TagInfo& info) {
  // The rest is the value itself without its tag: no second copy of its members.
  if (auto* o = v_.get<Object>()) {
    std::optional<std::size_t> tag;
    std::size_t at = 0;
    // The scan goes on after the first tag so that a second one is refused, and erasing waits
    // until the loop ends so that indices stay true.
    for (std::size_t i = 0; i < o->size(); ++i) {
      Member& m = (*o)[i];
      if (m.first != info.tag_member) continue;
      if (tag) return std::unexpected(fault::duplicate_field(info.tag_member));
      auto t = read_tag(info, m.second);
      if (!t) return std::unexpected(std::move(t.error()));
      tag = *t;
      at = i;
    }
    if (!tag) return std::unexpected(fault::missing_field(info.tag_member));
    o->erase(o->begin() + static_cast<std::ptrdiff_t>(at));
    return TagRead{*tag, Value(std::move(*o))};
  }
  // In the array form the first element is the tag: [tag, a, b] leaves [a, b].
  if (auto* a = v_.get<Array>()) {
    if (a->empty()) return std::unexpected(fault::missing_field(info.tag_member));
    auto t = read_tag(info, a->front());
    if (!t) return std::unexpected(std::move(t.error()));
    a->erase(a->begin());
    return TagRead{*t, Value(std::move(*a))};
  }
  return std::unexpected(fault::invalid_type(describe(v_), info.expected()));
}

// Takes "X", {"X": null} or {"X": {}} as the same variant.
Result<std::size_t> ValueSource::read_unit_enum(const NameTable& names) {
  if (auto* s = v_.get<std::string>()) return names.match(*s);
  if (auto* o = v_.get<Object>()) {
    if (o->size() != 1) return std::unexpected(fault::invalid_value("map", "map with a single key"));
    auto idx = names.match(o->front().first);
    // The key is matched before its value is looked at, so an unknown name is the fault reported
    // even when the value is wrong too.
    if (!idx) return idx;
    const Value& inner = o->front().second;
    auto* io = inner.get<Object>();
    if (!inner.is_null() && !(io && io->empty()))
      return std::unexpected(fault::invalid_type(describe(inner), "unit"));
    return *idx;
  }
  return std::unexpected(fault::invalid_type(describe(v_), "string or map"));
}

}  // namespace ovist_protocol::json

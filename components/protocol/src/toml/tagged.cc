// Taking the tag of an internally tagged value and buffering the rest.
#include "protocol/toml/tagged.h"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/json/error.h"
#include "protocol/toml/read.h"

namespace ovist_protocol::toml {
namespace {

// Splits an internally tagged value into the index of its variant and a copy of everything but the
// tag. take_variant_tag resolves the tag through variant_name and copies the other members through
// buffer, so the result does not depend on the source tree. The copy can then be read as the
// variant's own content, and unit_variant_content checks it for a variant that has none.
std::unexpected<Error> tagged_fault(json::Error e, Span at = Span::none()) {
  return std::unexpected(Error{std::move(e.message), at, {}, std::nullopt});
}

Result<std::size_t> variant_name(const Value& v, const TagSpec& spec) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  if (v.is(Kind::string)) {
    if (auto i = spec.variants.find(v.text())) return *i;
    return tagged_fault(json::fault::unknown_variant(v.text(), spec.variants.names, spec.variants.size), v.span());
  }
  // Only an integer above the i64 range gets the text about the index range. A smaller one, such
  // as 5, falls through and is refused as a wrong type.
  if (v.is(Kind::integer) && classify_integer(v).range == Integer::Range::u64)
    return tagged_fault(
        json::fault::invalid_value(describe(v), fmt::format("variant index 0 <= i < {}", spec.variants.size)), v.span());
  return std::unexpected(invalid_type(v, "variant identifier").at(v.span()));
}

}  // namespace

// Copies a value with all that lies below it, and stops at the first number it can't carry. Keys
// lose their spans in the copy, so later faults can't point at them.
Result<Value> buffer(const Value& v) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  Value out = v.is(Kind::array)   ? Value::array_of(v.items().size())
              : v.is(Kind::table) ? Value::table_of(v.entries().size())
                                  : Value();
  // Set for all kinds, since the plain Value made for scalars does not know its kind yet. The
  // radix has to go along because the copied digits mean nothing without it.
  out.kind = v.kind;
  out.radix = v.radix;
  out.boolean = v.boolean;
  switch (v.kind) {
    case Kind::integer: {
      auto range = classify_integer(v).range;
      // Integers wider than 64 bits are refused here, even if the variant would have ignored the
      // member.
      if (range == Integer::Range::i128 || range == Integer::Range::u128)
        return std::unexpected(invalid_type(v, "any value").at(v.span()));
      out.set_text(v.text());
      break;
    }
    case Kind::array:
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        auto b = buffer(v.items()[i]);
        if (!b) return b;
        out.items()[i] = std::move(*b);
      }
      break;
    case Kind::table:
      for (std::size_t i = 0; i < v.entries().size(); ++i) {
        const Entry& e = v.entries()[i];
        auto b = buffer(e.value);
        if (!b) return b;
        out.entries()[i] = Entry(e.key(), Span::none(), std::move(*b));
      }
      break;
    case Kind::boolean:
      break;
    default:
      out.set_text(v.text());
  }
  return out;
}

Result<Tagged> take_variant_tag(const Value& v, const TagSpec& spec) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  switch (v.kind) {
    case Kind::table: {
      std::optional<std::size_t> index;
      // The tags are counted first because table_of makes a block of fixed size. Four entries with
      // one tag leave a table of three, which kept then fills without a gap.
      const auto tags = std::count_if(v.entries().begin(), v.entries().end(),
                                      [](const Entry& e) { return e.key() == kTagKey; });
      Value rest = Value::table_of(v.entries().size() - static_cast<std::size_t>(tags));
      std::size_t kept = 0;
      for (const Entry& e : v.entries()) {
        if (e.key() == kTagKey) {
          // A second tag is refused even when it repeats the same name, and before its value is
          // looked at.
          if (index)
            return tagged_fault(json::fault::duplicate_field(kTagKey), e.key_span().known() ? e.key_span() : v.span());
          auto i = variant_name(e.value, spec);
          if (!i) {
            Error err = std::move(i.error());
            err.path.insert(err.path.begin(), std::string(kTagKey));
            return std::unexpected(std::move(err));
          }
          index = *i;
          continue;
        }
        auto b = buffer(e.value);
        if (!b) {
          Error err = std::move(b.error());
          // Only the member's own key is added, as buffer puts no keys on the path for the levels
          // below it.
          err.path.insert(err.path.begin(), std::string(e.key()));
          return std::unexpected(std::move(err));
        }
        rest.entries()[kept++] = Entry(e.key(), Span::none(), std::move(*b));
      }
      // Known only after the whole table has been walked, since the tag may stand anywhere. A
      // member that can't be copied is therefore reported ahead of a missing tag.
      if (!index) return tagged_fault(json::fault::missing_field(kTagKey), v.span());
      return Tagged{*index, std::move(rest)};
    }
    case Kind::array: {
      if (v.items().empty()) return tagged_fault(json::fault::missing_field(kTagKey), v.span());
      // In an array the tag is the first element, and the others move down by one place in the
      // copy.
      auto i = variant_name(v.items().front(), spec);
      if (!i) return std::unexpected(std::move(i.error()));
      Value rest = Value::array_of(v.items().size() - 1);
      for (std::size_t k = 1; k < v.items().size(); ++k) {
        auto b = buffer(v.items()[k]);
        if (!b) return std::unexpected(std::move(b.error()));
        rest.items()[k - 1] = std::move(*b);
      }
      return Tagged{*i, std::move(rest)};
    }
    // A datetime counts as a map, and one that has no tag.
    case Kind::datetime:
      return tagged_fault(json::fault::missing_field(kTagKey), v.span());
    default:
      return std::unexpected(invalid_type(v, spec.expected()).at(v.span()));
  }
}

// Members left over in a table are ignored, while elements left over in an array are refused.
Result<void> unit_variant_content(const Value& rest) {
  if (rest.is(Kind::array) && !rest.items().empty())
    return tagged_fault(json::fault::invalid_length(rest.items().size(), "0 elements in sequence"));
  return {};
}

}  // namespace ovist_protocol::toml

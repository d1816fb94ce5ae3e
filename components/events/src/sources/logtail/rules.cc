// Matching log lines against a source's rules.
#include "events/sources/logtail/rules.h"

#include "events/pack/event_render.h"
#include "events/sources/logtail/target.h"
#include "protocol/text/utf8.h"
#include "runtime/log.h"

namespace ovist_events::sources::logtail {

// Each rule is searched once per line, in the given order, and one match can yield several events:
// two matching rules with two renderable emits each give four observations. An empty result means
// that no rule matched or that no event could be rendered.
std::vector<engine::ObservationKind> observations_for_line(std::span<const pack::LogRule> rules, std::string_view line) {
  std::vector<engine::ObservationKind> out;
  for (const auto& rule : rules) {
    templates::Captures captures;
    const auto outcome = rule.pattern.search(line, captures);
    if (outcome == pack::Regex::Outcome::limit && rule.pattern.first_limit_hit())
      OVIST_LOG_DEBUG(kTarget, "log rule pattern gave up at its match limit", {"rule", rule.id});
    if (outcome != pack::Regex::Outcome::matched) continue;
    for (const auto& emit : rule.emit) {
      auto kind = pack::render(emit, captures);
      if (!kind) {
        OVIST_LOG_DEBUG(kTarget, "log rule matched but its event could not be rendered", {"rule", rule.id},
                        {"error", kind.error().message()});
        // One failed template costs just its own event; the rule's remaining emits are still
        // rendered from the same captures.
        continue;
      }
      out.push_back(std::move(*kind));
    }
  }
  return out;
}

// Names that are not valid UTF-8 never reach the pattern, and a search that stops at its match
// limit counts as no match.
bool matches_file_regex(const pack::Regex& pattern, std::string_view file_name) {
  if (!ovist_protocol::text::valid_utf8(file_name)) return false;
  return pattern.search(file_name) == pack::Regex::Outcome::matched;
}

}  // namespace ovist_events::sources::logtail

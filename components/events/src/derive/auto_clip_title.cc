/*
 * Builds one clip request from a rule and a span of media time. The title is rendered first, and
 * the span is then widened by the rule's `pre` and `post`, in microseconds. A single event enters
 * as a span whose two ends are equal.
 */
#include <limits>

#include "events/derive/auto_clip.h"
#include "runtime/log.h"

namespace ovist_events::derive {

namespace {

constexpr auto kTarget = "ovist_events::derive";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::int64_t duration_micros(pack::Duration d) {
  auto ns = d.count();
  return ns <= 0 ? 0 : ns / 1000;
}

std::optional<engine::output::AutoClip> auto_clip_rule_step(const pack::AutoClip& rule, const GameEvent& event) {
  return auto_clip_title(rule, event.at, event.at, event.kind, {});
}

std::optional<engine::output::AutoClip> auto_clip_title(const pack::AutoClip& rule, MediaTime first, MediaTime last,
                                                        GameEventKind kind, const templates::Captures& variables) {
  auto title = templates::render_text(rule.title, variables);
  if (!title) {
    OVIST_LOG_WARN(kTarget, "auto-clip title could not be rendered", {"rule", rule.id},
                   {"error", title.error().message()});
    return std::nullopt;
  }
  const std::int64_t pre = duration_micros(rule.pre);
  const std::int64_t post = duration_micros(rule.post);
  // The limit is tested before subtracting because signed overflow is undefined; `pre` is never
  // negative, so `kMin + pre` cannot overflow.
  std::int64_t start = first.value < kMin + pre ? kMin : first.value - pre;
  if (start < 0) start = 0;
  const std::int64_t end = last.value > kMax - post ? kMax : last.value + post;
  // With `pre` and `post` both 0, a single event leaves an empty span and gives no clip.
  if (end <= start) return std::nullopt;
  return engine::output::AutoClip{rule.id, std::move(*title), std::move(kind), MediaTime{start}, MediaTime{end}};
}

}  // namespace ovist_events::derive

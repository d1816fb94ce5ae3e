// The declarations of every pack record (fields in declaration order, reader, presence) and the
// readers of the tagged values. The shared engine of the TOML layer does the reading.
#include <fmt/format.h>

#include "events/pack/load.h"
#include "protocol/toml/parse.h"
#include "protocol/toml/record.h"
#include "protocol/toml/tagged.h"

namespace ovist_events::pack {
namespace toml = ovist_protocol::toml;
using toml::Result;
using toml::Value;

// Declared ahead of the records because their field tables name these readers, while the readers
// defined further down need the finished records. The functions break that circle: a log rule can
// list event templates before the event records have been declared.
Result<EventTemplate> read_event_template(const Value& v);
Result<ResultTemplate> read_result_template(const Value& v);
Result<RawDetector> read_detector(const Value& v);
Result<AutoClipTrigger> read_trigger(const Value& v);
Result<LogStart> read_log_start(const Value& v);
Result<Anchor> read_anchor(const Value& v);

}  // namespace ovist_events::pack

namespace ovist_protocol::toml {
namespace p = ovist_events::pack;
namespace t = ovist_events::templates;
using P = Presence;
// kOpt is used only for fields read through read_opt, where absence stays visible as an empty
// optional. kDef marks the other fields that may be left out. The tables give no fallback value
// for them, so a default is not changed here.
constexpr auto kReq = P::required;
constexpr auto kOpt = P::optional;
constexpr auto kDef = P::defaulted;

// The reader of a nested record as a value that a field table can hold. A record has to be
// declared before a use that would instantiate its reader, so inner records stand above the outer
// ones that name them.
template <class T>
inline constexpr auto rec = read_record<T>;
// The same for an array of records: each element is read by the reader of T.
template <class T>
inline constexpr auto list = read_list<T, read_record<T>>;

using t::parse_number_field;
using t::parse_text_field;
// Names for the optional readers, so that the tables below stay short and agree on the reader used
// for one kind of value.
constexpr auto opt_text = read_opt<std::string, read_string>;
constexpr auto opt_bool = read_opt<bool, read_bool>;
constexpr auto opt_u32 = read_opt<std::uint32_t, read_u32>;
constexpr auto opt_u8 = read_opt<std::uint8_t, read_u8>;
// For template fields the text is parsed during the read, so the record already holds the parsed
// template and a malformed one fails here, not when an event is rendered.
constexpr auto opt_tt = read_opt<t::TextTemplate, parse_text_field>;
constexpr auto opt_nt = read_opt<t::NumberTemplate, parse_number_field>;

// ---- games.toml ----
template <>
struct Record<p::RawDetection> {
  // Used by both the entries of games.toml and the root of a pack, so a field added or made
  // required here changes both formats. The process list is the one thing a game must give; the
  // window and Steam fields only add to it.
  static constexpr std::string_view type_name = "RawDetection", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(
      field<&p::RawDetection::processes>("processes", read_string_list, kReq),
      field<&p::RawDetection::window_classes>("window_classes", read_string_list, kDef),
      field<&p::RawDetection::window_title>("window_title", opt_text, kOpt),
      field<&p::RawDetection::steam_app_id>("steam_app_id", opt_u32, kOpt));
};
// An entry of games.toml. Its id and detection later compete with those of the packs in the claims
// check.
template <>
struct Record<p::RawKnownGame> {
  static constexpr std::string_view type_name = "RawKnownGame", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawKnownGame::id>("id", read_string, kReq),
                                                 field<&p::RawKnownGame::name>("name", read_string, kReq),
                                                 field<&p::RawKnownGame::detection>("detection", rec<p::RawDetection>, kReq));
};
template <>
struct Record<p::RawGamesFile> {
  // The schema number is only read here and compared by load_game_catalog. The list of games may
  // be left out, so a folder that has packs alone needs just the schema line. The key is the
  // singular game, as each entry is a table of its own.
  static constexpr std::string_view type_name = "RawGamesFile", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawGamesFile::schema>("schema", read_u32, kReq),
                                                 field<&p::RawGamesFile::game>("game", list<p::RawKnownGame>, kDef));
};

// ---- pack.toml root ----
template <>
struct Record<p::RawGame> {
  static constexpr std::string_view type_name = "RawGame", variant_name = "";
  static constexpr bool strict = false;
  // The id has to equal the name of the pack's folder, which read_pack_toml checks after the read.
  static constexpr auto fields = std::make_tuple(field<&p::RawGame::id>("id", read_string, kReq),
                                                 field<&p::RawGame::name>("name", read_string, kReq));
};
template <>
struct Record<p::RawEventSettings> {
  // Either window can be set without the other, and the whole table can be missing, since RawPack
  // marks it as defaulted.
  static constexpr std::string_view type_name = "RawEventSettings", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawEventSettings::streak_window_ms>("streak_window_ms", read_u64, kDef),
                      field<&p::RawEventSettings::dedupe_window_ms>("dedupe_window_ms", read_u64, kDef));
};

// ---- sources ----
template <>
struct Record<p::RawCs2Gsi> {
  // The port is read as a 16-bit number, so its type holds nothing above 65535.
  static constexpr std::string_view type_name = "RawCs2Gsi", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawCs2Gsi::port>("port", read_u16, kDef),
                                                 field<&p::RawCs2Gsi::map_names>("map_names", read_string_table, kDef));
};
template <>
struct Record<p::RawLolLiveClient> {
  // Every field may be left out, so an empty table is enough to turn this source on. That differs
  // from leaving the table out, which RawSources keeps as an empty optional.
  static constexpr std::string_view type_name = "RawLolLiveClient", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawLolLiveClient::base_url>("base_url", read_string, kDef),
                      field<&p::RawLolLiveClient::poll_interval_ms>("poll_interval_ms", read_u64, kDef),
                      field<&p::RawLolLiveClient::map_names>("map_names", read_string_table, kDef),
                      field<&p::RawLolLiveClient::mode_names>("mode_names", read_string_table, kDef));
};
template <>
struct Record<p::RawLogRule> {
  // One rule can emit several events, which is why emit is a list of tagged values. The pattern
  // stays plain text at this stage; reading the record does not compile it.
  static constexpr std::string_view type_name = "RawLogRule", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(
      field<&p::RawLogRule::id>("id", read_string, kReq), field<&p::RawLogRule::pattern>("pattern", read_string, kReq),
      field<&p::RawLogRule::emit>("emit", read_list<p::EventTemplate, p::read_event_template>, kReq));
};
template <>
struct Record<p::RawLogSource> {
  // A source must state where it reads and what it looks for. The start position goes through
  // read_log_start, which turns a word into an enumerator.
  static constexpr std::string_view type_name = "RawLogSource", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawLogSource::id>("id", read_string, kReq),
                      field<&p::RawLogSource::path>("path", read_string, kReq),
                      field<&p::RawLogSource::file_regex>("file_regex", opt_text, kOpt),
                      field<&p::RawLogSource::from>("from", p::read_log_start, kDef),
                      field<&p::RawLogSource::poll_interval_ms>("poll_interval_ms", read_u64, kDef),
                      field<&p::RawLogSource::rules>("rules", list<p::RawLogRule>, kReq));
};
template <>
struct Record<p::RawSources> {
  // The first two sources can occur once at most, while log files come as a list. All three may be
  // absent, which allows a pack that works by vision alone.
  static constexpr std::string_view type_name = "RawSources", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(
      field<&p::RawSources::cs2_gsi>("cs2_gsi", read_opt<p::RawCs2Gsi, read_record<p::RawCs2Gsi>>, kOpt),
      field<&p::RawSources::lol_live_client>("lol_live_client",
                                             read_opt<p::RawLolLiveClient, read_record<p::RawLolLiveClient>>, kOpt),
      field<&p::RawSources::log>("log", list<p::RawLogSource>, kDef));
};

// ---- vision ----
template <>
struct Record<p::RawSize> {
  // Both sides are required once the table is present; there is no fallback for one of them.
  static constexpr std::string_view type_name = "RawSize", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawSize::width>("width", read_u32, kReq),
                                                 field<&p::RawSize::height>("height", read_u32, kReq));
};
template <>
struct Record<p::RawRegion> {
  // The rectangle is four floats in one array, not four keys. The note is read as an optional text
  // but marked as defaulted, as is the lang field of an OCR pattern; every other optional reader
  // here goes with kOpt.
  static constexpr std::string_view type_name = "RawRegion", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawRegion::id>("id", read_string, kReq),
                                                 field<&p::RawRegion::rect>("rect", read_f32x4, kReq),
                                                 field<&p::RawRegion::anchor>("anchor", p::read_anchor, kDef),
                                                 field<&p::RawRegion::provisional>("provisional", read_bool, kDef),
                                                 field<&p::RawRegion::note>("note", opt_text, kDef));
};
template <>
struct Record<p::RawTemplate> {
  // The file is only a name at this stage; reading the record opens nothing.
  static constexpr std::string_view type_name = "RawTemplate", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawTemplate::id>("id", read_string, kReq),
                      field<&p::RawTemplate::file>("file", read_string, kReq),
                      field<&p::RawTemplate::provisional>("provisional", read_bool, kDef));
};
template <>
struct Record<p::RawOcrPattern> {
  static constexpr std::string_view type_name = "RawOcrPattern", variant_name = "";
  static constexpr bool strict = true;  // read from a buffered detector
  // The table cannot say that text and regex depend on each other, so a pattern with both or with
  // neither gets through this read.
  static constexpr auto fields = std::make_tuple(field<&p::RawOcrPattern::text>("text", opt_text, kOpt),
                                                 field<&p::RawOcrPattern::regex>("regex", opt_text, kOpt),
                                                 field<&p::RawOcrPattern::lang>("lang", opt_text, kDef));
};
template <>
struct Record<p::RawDetector::Template> {
  // The type name is that of the tagged type and the variant name is the alternative's, and the
  // other variants below follow the same scheme. The key in the file is template, a reserved word
  // in C++, so the member has another name.
  static constexpr std::string_view type_name = "RawDetector", variant_name = "Template";
  static constexpr bool strict = true;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawDetector::Template::template_id>("template", read_string, kReq),
                      field<&p::RawDetector::Template::threshold>("threshold", read_f32, kDef));
};
template <>
struct Record<p::RawDetector::Ocr> {
  // This threshold is an optional byte, while the template detector's is a float under the same
  // key. That works because each variant has its own record and the tag picks the record before
  // the key is read.
  static constexpr std::string_view type_name = "RawDetector", variant_name = "Ocr";
  static constexpr bool strict = true;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawDetector::Ocr::patterns>("patterns", list<p::RawOcrPattern>, kReq),
                      field<&p::RawDetector::Ocr::min_similarity>("min_similarity", read_f32, kDef),
                      field<&p::RawDetector::Ocr::scale>("scale", read_f32, kDef),
                      field<&p::RawDetector::Ocr::invert>("invert", read_bool, kDef),
                      field<&p::RawDetector::Ocr::threshold>("threshold", opt_u8, kOpt));
};
template <>
struct Record<p::RawDetector::Color> {
  // The color is three bytes, so each channel lies in 0 to 255. The coverage has no fallback and
  // must be stated, unlike the tolerance.
  static constexpr std::string_view type_name = "RawDetector", variant_name = "Color";
  static constexpr bool strict = true;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawDetector::Color::rgb>("rgb", read_u8x3, kReq),
                      field<&p::RawDetector::Color::tolerance>("tolerance", read_u8, kDef),
                      field<&p::RawDetector::Color::min_coverage>("min_coverage", read_f32, kReq));
};
template <>
struct Record<p::RawVisionRule> {
  // The region is read as a bare id, and nothing here checks that such a region exists. Detector
  // and emitted events are tagged values and go through the readers declared at the top.
  static constexpr std::string_view type_name = "RawVisionRule", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(
      field<&p::RawVisionRule::id>("id", read_string, kReq),
      field<&p::RawVisionRule::region>("region", read_string, kReq),
      field<&p::RawVisionRule::detector>("detector", p::read_detector, kReq),
      field<&p::RawVisionRule::emit>("emit", read_list<p::EventTemplate, p::read_event_template>, kReq),
      field<&p::RawVisionRule::scenes>("scenes", read_string_list, kDef),
      field<&p::RawVisionRule::min_frames>("min_frames", read_u32, kDef),
      field<&p::RawVisionRule::release_frames>("release_frames", read_u32, kDef),
      field<&p::RawVisionRule::cooldown_ms>("cooldown_ms", read_u64, kDef),
      field<&p::RawVisionRule::provisional>("provisional", read_bool, kDef));
};
template <>
struct Record<p::RawVision> {
  // Regions, rules and the reference size are required once a pack has vision. Templates may be
  // left out, since rules that use only OCR or color detectors need none.
  static constexpr std::string_view type_name = "RawVision", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawVision::fps>("fps", read_f32, kDef),
                      field<&p::RawVision::reference>("reference", rec<p::RawSize>, kReq),
                      field<&p::RawVision::ocr_languages>("ocr_languages", read_string_list, kDef),
                      field<&p::RawVision::regions>("regions", list<p::RawRegion>, kReq),
                      field<&p::RawVision::templates>("templates", list<p::RawTemplate>, kDef),
                      field<&p::RawVision::rules>("rules", list<p::RawVisionRule>, kReq));
};

// ---- emit and result templates ----
template <>
struct Record<p::ResultTemplate::Won> {
  // Won, Lost and Draw have the same single field but stay separate types, as the type itself is
  // the outcome that rendering passes on. Their records are strict, like those of all variants
  // read after a tag has been taken off.
  static constexpr std::string_view type_name = "ResultTemplate", variant_name = "Won";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::ResultTemplate::Won::score>("score", opt_tt, kOpt));
};
template <>
struct Record<p::ResultTemplate::Lost> {
  static constexpr std::string_view type_name = "ResultTemplate", variant_name = "Lost";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::ResultTemplate::Lost::score>("score", opt_tt, kOpt));
};
template <>
struct Record<p::ResultTemplate::Draw> {
  static constexpr std::string_view type_name = "ResultTemplate", variant_name = "Draw";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::ResultTemplate::Draw::score>("score", opt_tt, kOpt));
};
template <>
struct Record<p::ResultTemplate::Placed> {
  // Both numbers are required because a rendered placing has no way to leave one out.
  static constexpr std::string_view type_name = "ResultTemplate", variant_name = "Placed";
  static constexpr bool strict = true;
  static constexpr auto fields =
      std::make_tuple(field<&p::ResultTemplate::Placed::place>("place", parse_number_field, kReq),
                      field<&p::ResultTemplate::Placed::of>("of", parse_number_field, kReq));
};
template <>
struct Record<p::EventTemplate::MatchStart> {
  // With both fields optional, an event that consists of its tag alone is complete.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "MatchStart";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::EventTemplate::MatchStart::map>("map", opt_tt, kOpt),
                                                 field<&p::EventTemplate::MatchStart::mode>("mode", opt_tt, kOpt));
};
template <>
struct Record<p::EventTemplate::MatchEnd> {
  // The result is a tagged value inside a tagged value, so it goes through read_result_template
  // and not through a record reader. When it is missing, rendering reports a match end without a
  // result.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "MatchEnd";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::EventTemplate::MatchEnd::result>(
      "result", read_opt<p::ResultTemplate, p::read_result_template>, kOpt));
};
template <>
struct Record<p::EventTemplate::RoundStart> {
  // The round is a number template, so it can be taken from the captures of the match.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "RoundStart";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::EventTemplate::RoundStart::round>("round", opt_nt, kOpt));
};
template <>
struct Record<p::EventTemplate::RoundEnd> {
  // won is a plain boolean and not a template: a rule states the outcome as a constant, so
  // reporting both won and lost rounds takes two emitted templates.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "RoundEnd";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::EventTemplate::RoundEnd::round>("round", opt_nt, kOpt),
                                                 field<&p::EventTemplate::RoundEnd::won>("won", opt_bool, kOpt));
};
template <>
struct Record<p::EventTemplate::Kill> {
  // Absence of headshot is kept apart from false here; rendering later treats the two alike.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "Kill";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::EventTemplate::Kill::headshot>("headshot", opt_bool, kOpt),
                                                 field<&p::EventTemplate::Kill::weapon>("weapon", opt_tt, kOpt));
};
template <>
struct Record<p::EventTemplate::Objective> {
  // The name is required, so rendering uses the template directly without the helper for absent
  // fields. Assist and Death have no record at all, as they carry no fields and are built by
  // unit_of.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "Objective";
  static constexpr bool strict = true;
  static constexpr auto fields =
      std::make_tuple(field<&p::EventTemplate::Objective::name>("name", parse_text_field, kReq));
};
template <>
struct Record<p::EventTemplate::Scene> {
  // A plain string, not a template: the scene an event switches to is fixed by the rule and cannot
  // come from captured text.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "Scene";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::EventTemplate::Scene::scene>("scene", read_string, kReq));
};
template <>
struct Record<p::EventTemplate::Custom> {
  // The detail may be left out, but the name may not, as nothing else tells one custom event from
  // another.
  static constexpr std::string_view type_name = "EventTemplate", variant_name = "Custom";
  static constexpr bool strict = true;
  static constexpr auto fields =
      std::make_tuple(field<&p::EventTemplate::Custom::name>("name", parse_text_field, kReq),
                      field<&p::EventTemplate::Custom::detail>("detail", opt_tt, kOpt));
};

// ---- auto-clips and enrichment ----
template <>
struct Record<p::AutoClipTrigger::KillStreak> {
  // Triggers take plain values where the event records of the same kind take templates: a trigger
  // is read with no captures at hand to fill one in.
  static constexpr std::string_view type_name = "AutoClipTrigger", variant_name = "KillStreak";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::AutoClipTrigger::KillStreak::min>("min", read_u32, kReq));
};
template <>
struct Record<p::AutoClipTrigger::RoundEnd> {
  // Left out, won stays empty and so remains distinct from both true and false.
  static constexpr std::string_view type_name = "AutoClipTrigger", variant_name = "RoundEnd";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::AutoClipTrigger::RoundEnd::won>("won", opt_bool, kOpt));
};
template <>
struct Record<p::AutoClipTrigger::Objective> {
  // Shares its variant name with an event template but is another type, and here the name is a
  // literal string.
  static constexpr std::string_view type_name = "AutoClipTrigger", variant_name = "Objective";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::AutoClipTrigger::Objective::name>("name", read_string, kReq));
};
template <>
struct Record<p::AutoClipTrigger::Custom> {
  // Has the shape of the Objective trigger; only the tag tells the two apart.
  static constexpr std::string_view type_name = "AutoClipTrigger", variant_name = "Custom";
  static constexpr bool strict = true;
  static constexpr auto fields = std::make_tuple(field<&p::AutoClipTrigger::Custom::name>("name", read_string, kReq));
};
template <>
struct Record<p::RawAutoClip> {
  // The title is a template and is parsed during the read, so a malformed title fails the pack and
  // not the clip. The two times are unsigned, so a negative number has no place in them.
  static constexpr std::string_view type_name = "RawAutoClip", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawAutoClip::id>("id", read_string, kReq),
                                                 field<&p::RawAutoClip::title>("title", parse_text_field, kReq),
                                                 field<&p::RawAutoClip::trigger>("trigger", p::read_trigger, kReq),
                                                 field<&p::RawAutoClip::pre_ms>("pre_ms", read_u64, kDef),
                                                 field<&p::RawAutoClip::post_ms>("post_ms", read_u64, kDef));
};
template <>
struct Record<p::RawNameRule> {
  // Both halves are required, as a rule without either the text to find or the name to give would
  // be of no use.
  static constexpr std::string_view type_name = "RawNameRule", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawNameRule::contains>("contains", read_string, kReq),
                                                 field<&p::RawNameRule::name>("name", read_string, kReq));
};
template <>
struct Record<p::RawCorvaneRounds> {
  // Maps and modes are separate lists of the same rule record, and either can be left out.
  static constexpr std::string_view type_name = "RawCorvaneRounds", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&p::RawCorvaneRounds::maps>("maps", list<p::RawNameRule>, kDef),
                                                 field<&p::RawCorvaneRounds::modes>("modes", list<p::RawNameRule>, kDef));
};
template <>
struct Record<p::RawZenthraLeaderboard> {
  // The leaderboard itself is the one key a pack must give; address and platform may be omitted.
  static constexpr std::string_view type_name = "RawZenthraLeaderboard", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&p::RawZenthraLeaderboard::base_url>("base_url", read_string, kDef),
                      field<&p::RawZenthraLeaderboard::leaderboard>("leaderboard", read_string, kReq),
                      field<&p::RawZenthraLeaderboard::platform>("platform", read_string, kDef));
};
template <>
struct Record<p::RawEnrichment> {
  // Each service is an optional table of its own, so a pack can use one, both or none. The
  // enclosing table may be missing as well.
  static constexpr std::string_view type_name = "RawEnrichment", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(
      field<&p::RawEnrichment::zenthra_leaderboard>(
          "zenthra_leaderboard", read_opt<p::RawZenthraLeaderboard, read_record<p::RawZenthraLeaderboard>>, kOpt),
      field<&p::RawEnrichment::corvane_rounds>("corvane_rounds",
                                               read_opt<p::RawCorvaneRounds, read_record<p::RawCorvaneRounds>>, kOpt));
};
template <>
struct Record<p::RawPack> {
  // The root of pack.toml. Schema, game and detection are the whole of the smallest readable pack.
  // Vision is a true optional and not a defaulted record, because its own required fields could
  // not be filled from nothing and its absence has to stay visible.
  static constexpr std::string_view type_name = "RawPack", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(
      field<&p::RawPack::schema>("schema", read_u32, kReq), field<&p::RawPack::game>("game", rec<p::RawGame>, kReq),
      field<&p::RawPack::detection>("detection", rec<p::RawDetection>, kReq),
      field<&p::RawPack::events>("events", rec<p::RawEventSettings>, kDef),
      field<&p::RawPack::sources>("sources", rec<p::RawSources>, kDef),
      field<&p::RawPack::vision>("vision", read_opt<p::RawVision, read_record<p::RawVision>>, kOpt),
      field<&p::RawPack::auto_clip>("auto_clip", list<p::RawAutoClip>, kDef),
      field<&p::RawPack::enrichment>("enrichment", rec<p::RawEnrichment>, kDef));
};

}  // namespace ovist_protocol::toml

namespace ovist_events::pack {
namespace {

// The position of a word is cast straight to LogStart, so the order here must be that of the
// enumerators: end is 0 and start is 1.
constexpr std::string_view kLogStart[] = {"end", "start"};
// Bound to the enumerators of Anchor in the same way; reordering either side alone would swap the
// meanings without an error.
constexpr std::string_view kAnchor[] = {"frame", "center-16x9"};
// The index of a name is the case number in read_event_template. A name put in the middle shifts
// all later ones: a new entry before kill would make kill arrive as 5 and be read as an assist.
constexpr std::string_view kEventKinds[] = {"matchStart", "matchEnd", "roundStart", "roundEnd", "kill",
                                            "assist",     "death",    "objective",  "scene",    "custom"};
// Tied to the cases of read_result_template, with placed as the last one.
constexpr std::string_view kResultKinds[] = {"won", "lost", "draw", "placed"};
// Tied to the cases of read_detector, with color as the last one.
constexpr std::string_view kDetectorKinds[] = {"template", "ocr", "color"};
// Tied to the cases of read_trigger. The words overlap with the event kinds but the positions
// differ: death is 1 here and 6 there.
constexpr std::string_view kTriggerKinds[] = {"killStreak", "death", "roundEnd", "matchEnd", "objective", "custom"};

// The counts are written by hand and must follow the arrays. One too high would read past the end
// of the array, one too low would leave out the last name.
const toml::TagSpec kEventSpec{"EventTemplate", {kEventKinds, 10}};
const toml::TagSpec kResultSpec{"ResultTemplate", {kResultKinds, 4}};
const toml::TagSpec kDetectorSpec{"RawDetector", {kDetectorKinds, 3}};
const toml::TagSpec kTriggerSpec{"AutoClipTrigger", {kTriggerKinds, 6}};

// Reads variant V of tagged type T from the buffered rest.
template <class T, class V>
Result<T> variant_of(const Value& rest) {
  // The tag has been taken off already, so the record sees only the fields of the variant. An
  // error is passed on as it came, and a good record is wrapped in the tagged type.
  auto r = toml::read_record<V>(rest);
  if (!r) return std::unexpected(std::move(r.error()));
  return T{std::move(*r)};
}
template <class T, class V>
Result<T> unit_of(const Value& rest) {
  // A variant without fields still has its rest examined, so that an error from there is passed on
  // and not lost. On success the content is dropped and an empty V is built.
  if (auto r = toml::unit_variant_content(rest); !r) return std::unexpected(std::move(r.error()));
  return T{V{}};
}

}  // namespace

Result<LogStart> read_log_start(const Value& v) {
  // The length given next to the array has the same duty as the counts in the tag specs: it must
  // equal the number of words.
  auto i = toml::read_unit(v, {kLogStart, 2});
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<LogStart>(*i);
}

Result<Anchor> read_anchor(const Value& v) {
  auto i = toml::read_unit(v, {kAnchor, 2});
  if (!i) return std::unexpected(std::move(i.error()));
  // Valid only while kAnchor and the enumerators agree in order; frame gives 0 and center-16x9
  // gives 1.
  return static_cast<Anchor>(*i);
}

// Works in two steps, as do the three readers after it: take_variant_tag finds the kind and hands
// back an index with the remaining value, then the switch reads that remainder as the matching
// type. A draw gives index 2 and is read as R::Draw.
Result<ResultTemplate> read_result_template(const Value& v) {
  auto t = toml::take_variant_tag(v, kResultSpec);
  if (!t) return std::unexpected(std::move(t.error()));
  using R = ResultTemplate;
  switch (t->index) {
    case 0: return variant_of<R, R::Won>(t->rest);
    case 1: return variant_of<R, R::Lost>(t->rest);
    case 2: return variant_of<R, R::Draw>(t->rest);
    // The last kind sits in the default so that every path returns. A fifth kind added to the
    // array without a case of its own would be read as a placing.
    default: return variant_of<R, R::Placed>(t->rest);
  }
}

// For a death the index is 6 and unit_of builds the value; for a kill it is 4 and the fields go
// through the record of E::Kill.
Result<EventTemplate> read_event_template(const Value& v) {
  auto t = toml::take_variant_tag(v, kEventSpec);
  if (!t) return std::unexpected(std::move(t.error()));
  using E = EventTemplate;
  switch (t->index) {
    case 0: return variant_of<E, E::MatchStart>(t->rest);
    case 1: return variant_of<E, E::MatchEnd>(t->rest);
    case 2: return variant_of<E, E::RoundStart>(t->rest);
    case 3: return variant_of<E, E::RoundEnd>(t->rest);
    case 4: return variant_of<E, E::Kill>(t->rest);
    // Assist and Death must use unit_of: they have no Record specialisation for variant_of to
    // read.
    case 5: return unit_of<E, E::Assist>(t->rest);
    case 6: return unit_of<E, E::Death>(t->rest);
    case 7: return variant_of<E, E::Objective>(t->rest);
    case 8: return variant_of<E, E::Scene>(t->rest);
    // Index 9, custom, ends up here, as would any kind added later without its own case.
    default: return variant_of<E, E::Custom>(t->rest);
  }
}

// Only the tag decides the detector type. The fields are not used to guess it, so a threshold is
// read as a float or as a byte according to the kind named.
Result<RawDetector> read_detector(const Value& v) {
  auto t = toml::take_variant_tag(v, kDetectorSpec);
  if (!t) return std::unexpected(std::move(t.error()));
  using D = RawDetector;
  switch (t->index) {
    case 0: return variant_of<D, D::Template>(t->rest);
    case 1: return variant_of<D, D::Ocr>(t->rest);
    default: return variant_of<D, D::Color>(t->rest);
  }
}

// Death and matchEnd carry no fields and go through unit_of; the other four have records.
Result<AutoClipTrigger> read_trigger(const Value& v) {
  auto t = toml::take_variant_tag(v, kTriggerSpec);
  if (!t) return std::unexpected(std::move(t.error()));
  using A = AutoClipTrigger;
  switch (t->index) {
    case 0: return variant_of<A, A::KillStreak>(t->rest);
    case 1: return unit_of<A, A::Death>(t->rest);
    case 2: return variant_of<A, A::RoundEnd>(t->rest);
    case 3: return unit_of<A, A::MatchEnd>(t->rest);
    case 4: return variant_of<A, A::Objective>(t->rest);
    // Index 5, custom, is the one expected here.
    default: return variant_of<A, A::Custom>(t->rest);
  }
}

namespace load {
namespace {

template <class R>
Result<R> read_document(std::string_view text) {
  auto root = toml::parse(text);
  // A syntax error from the parser and a shape error from the record reader are brought into one
  // result, so that the next step handles both.
  Result<R> r = root ? toml::read_record<R>(*root) : Result<R>(std::unexpected(std::move(root.error())));
  // The text is copied into the error only on failure. The argument is a view into the caller's
  // buffer, which may be gone by the time the error is displayed.
  if (!r) r.error().document = std::string(text);
  return r;
}

}  // namespace

// Checks the shape of games.toml only; the schema number and the entries are judged by
// load_game_catalog after this returns.
Result<RawGamesFile> read_games_file(std::string_view text) { return read_document<RawGamesFile>(text); }
// Gives the raw form of a pack, which parse_pack then passes to validate_pack. A successful read
// therefore does not yet mean that the pack is accepted.
Result<RawPack> read_pack_file(std::string_view text) { return read_document<RawPack>(text); }

}  // namespace load
}  // namespace ovist_events::pack

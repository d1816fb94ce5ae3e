// The tray model the main window's interface computes and the shell draws (icon, tooltip,
// native menu, flyout), and the action names that come back. JSON read and written by the
// protocol's engine: members in declaration order, absent optional members as null.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_desktop::tray {

namespace json = ovist_protocol::json;

// Defines the data behind the tray: a TrayModel holds either a Recorder or a StorageBox, each
// built from small row records that compare by value. Each record lists its members in fields(),
// which the codecs use, so a member left out there is not carried in the JSON. From a model,
// menu_lines, menu_layout and menu_shape derive the native menu, while icon() and tooltip() answer
// for whichever kind is held. The row records all start disabled.
enum class TrayIcon { buffering, recording, paused };
// The names follow the order of the enumerators. A new enumerator needs its name at the same place
// and a higher count.
constexpr auto json_enum_names(TrayIcon) { return json::EnumNames<3>{"TrayIcon", {"buffering", "recording", "paused"}}; }

enum class TrayTone { quiet, recording, problem };
constexpr auto json_enum_names(TrayTone) { return json::EnumNames<3>{"TrayTone", {"quiet", "recording", "problem"}}; }

// Menu item ids use the same spelling as the names below, pauseReceiving and openFolder included.
// The ids header, receiving and pc-N have no action here.
enum class TrayAction { save, bookmark, session, pause, inbox, sync, settings, fix, pause_receiving, open_folder, pair, quit };
constexpr auto json_enum_names(TrayAction) {
  return json::EnumNames<12>{"TrayAction",
                             {"save", "bookmark", "session", "pause", "inbox", "sync", "settings", "fix", "pauseReceiving", "openFolder",
                              "pair", "quit"}};
}

struct TrayGame {
  std::string name;
  std::optional<std::string> icon;
  static constexpr std::string_view kJsonName = "TrayGame";
  static constexpr auto fields() { return json::fields(json::field("name", &TrayGame::name), json::field("icon", &TrayGame::icon)); }
  bool operator==(const TrayGame&) const = default;
};

// The native menu takes only title, status and fix from this record; game, screen, tone and
// problem don't reach it.
struct TrayHeader {
  std::string title;
  std::optional<TrayGame> game;
  bool screen = false;
  std::string status;
  TrayTone tone = TrayTone::quiet;
  std::optional<std::string> problem;
  // When set, this text becomes an extra, enabled row with the id "fix" right under the header.
  // Setting or clearing it changes the MenuShape, so the menu has to be built again.
  std::optional<std::string> fix;
  static constexpr std::string_view kJsonName = "TrayHeader";
  static constexpr auto fields() {
    using S = TrayHeader;
    return json::fields(json::field("title", &S::title), json::field("game", &S::game), json::field("screen", &S::screen),
                        json::field("status", &S::status), json::field("tone", &S::tone), json::field("problem", &S::problem),
                        json::field("fix", &S::fix));
  }
  bool operator==(const TrayHeader&) const = default;
};

// The plain row. Without a detail the menu text is the label alone, with no tab after it.
struct TrayLine {
  std::string label;
  std::optional<std::string> detail;
  // Starts false, so a row filled in only partly shows greyed and its click runs nothing.
  bool enabled = false;
  static constexpr std::string_view kJsonName = "TrayLine";
  static constexpr auto fields() {
    return json::fields(json::field("label", &TrayLine::label), json::field("detail", &TrayLine::detail),
                        json::field("enabled", &TrayLine::enabled));
  }
  bool operator==(const TrayLine&) const = default;
};

struct TrayToggle {
  std::string label;
  std::optional<std::string> detail;
  bool enabled = false;
  // MenuLine has no place for this, so the native menu shows a switch only through a changed label
  // or detail.
  bool on = false;
  static constexpr std::string_view kJsonName = "TrayToggle";
  static constexpr auto fields() {
    using S = TrayToggle;
    return json::fields(json::field("label", &S::label), json::field("detail", &S::detail), json::field("enabled", &S::enabled),
                        json::field("on", &S::on));
  }
  bool operator==(const TrayToggle&) const = default;
};

// A toggle with one more flag; neither on nor screen reaches the native menu.
struct TraySession {
  std::string label;
  std::optional<std::string> detail;
  bool enabled = false;
  bool on = false;
  bool screen = false;
  static constexpr std::string_view kJsonName = "TraySession";
  static constexpr auto fields() {
    using S = TraySession;
    return json::fields(json::field("label", &S::label), json::field("detail", &S::detail), json::field("enabled", &S::enabled),
                        json::field("on", &S::on), json::field("screen", &S::screen));
  }
  bool operator==(const TraySession&) const = default;
};

struct TraySync {
  std::string label;
  std::optional<std::string> detail;
  bool enabled = false;
  // No range is enforced here, and the native menu ignores it; progress shows there only if label
  // or detail says so.
  double progress = 0;
  static constexpr std::string_view kJsonName = "TraySync";
  static constexpr auto fields() {
    using S = TraySync;
    return json::fields(json::field("label", &S::label), json::field("detail", &S::detail), json::field("enabled", &S::enabled),
                        json::field("progress", &S::progress));
  }
  bool operator==(const TraySync&) const = default;
};

// The kinds live in a base of their own because TrayModel names them in its list of bases, where
// its own nested types could not yet be used.
struct TrayModelKinds {
  struct Recorder {
    TrayIcon icon = TrayIcon::buffering;
    std::string tooltip;
    TrayHeader header;
    TrayLine save;
    TrayLine bookmark;
    TraySession session;
    TrayToggle pause;
    TrayLine inbox;
    // Absent means no sync row at all, which differs from a disabled one: it changes the
    // MenuShape.
    std::optional<TraySync> sync;
    // Tells the kinds apart in the JSON, together with kTagMember in TrayModel, so both tags must
    // stay distinct.
    static constexpr std::string_view kTag = "recorder";
    static constexpr auto fields() {
      using S = Recorder;
      return json::fields(json::field("icon", &S::icon), json::field("tooltip", &S::tooltip), json::field("header", &S::header),
                          json::field("save", &S::save), json::field("bookmark", &S::bookmark), json::field("session", &S::session),
                          json::field("pause", &S::pause), json::field("inbox", &S::inbox), json::field("sync", &S::sync));
    }
    bool operator==(const Recorder&) const = default;
  };
  struct StorageBox {
    TrayIcon icon = TrayIcon::buffering;
    std::string tooltip;
    // A plain TrayLine here, unlike the Recorder's TrayHeader: it can't carry a fix, and its own
    // enabled flag counts, whereas the recorder's header row is always disabled.
    TrayLine header;
    TrayLine receiving;
    // May be empty. The number of entries is part of the MenuShape, while a changed label or
    // detail is not.
    std::vector<TrayLine> pcs;
    TrayLine pause;
    TrayLine folder;
    static constexpr std::string_view kTag = "storageBox";
    static constexpr auto fields() {
      using S = StorageBox;
      return json::fields(json::field("icon", &S::icon), json::field("tooltip", &S::tooltip), json::field("header", &S::header),
                          json::field("receiving", &S::receiving), json::field("pcs", &S::pcs), json::field("pause", &S::pause),
                          json::field("folder", &S::folder));
    }
    bool operator==(const StorageBox&) const = default;
  };
};

// Holds one of the two kinds in value. The inherited constructors let a filled kind be moved
// straight in, as connecting() does. A further kind needs icon and tooltip members, and its own
// branch in each of the menu functions, which treat everything but a Recorder as a StorageBox.
struct TrayModel : TrayModelKinds, json::Tagged<TrayModelKinds::Recorder, TrayModelKinds::StorageBox> {
  static constexpr std::string_view kJsonName = "TrayModel";
  static constexpr std::string_view kTagMember = "role";
  using Tagged::Tagged;

  // The shell's own model until the interface sends one: "Connecting to the recorder".
  static TrayModel connecting();
  TrayIcon icon() const;
  // The reference points into the model, so it lasts no longer than the model or the kind it holds
  // now.
  const std::string& tooltip() const;
};

// One row of the native menu.
struct MenuLine {
  // Must be unique within one menu, since NativeMenu::build finds a row's text by it and hands it
  // back when the row is chosen.
  std::string id;
  std::string label;
  std::optional<std::string> detail;
  bool enabled = false;
  bool operator==(const MenuLine&) const = default;
};

std::vector<MenuLine> menu_lines(const TrayModel& model);

// What decides the menu's items: two models of one shape give the same ids in the same order.
struct MenuShape {
  // When true, fix and sync stay false, since a StorageBox has neither; when false, pcs stays 0.
  bool storage_box = false;
  bool fix = false;
  bool sync = false;
  std::size_t pcs = 0;
  bool operator==(const MenuShape&) const = default;
};
MenuShape menu_shape(const TrayModel& model);

// "{label}\t{detail}", or the label alone.
std::string item_text(const MenuLine& line);

// The native menu's layout: item ids in order, "" for a separator.
std::vector<std::string> menu_layout(const TrayModel& model);

}  // namespace ovist_desktop::tray

namespace ovist_protocol::json {
// Files that include this header don't instantiate the codecs themselves but link to those in
// model.cc. A new record needs a line in both lists; with only this one, linking fails wherever
// the codec is used.
extern template struct RecordCodec<ovist_desktop::tray::TrayGame>;
extern template struct RecordCodec<ovist_desktop::tray::TrayHeader>;
extern template struct RecordCodec<ovist_desktop::tray::TrayLine>;
extern template struct RecordCodec<ovist_desktop::tray::TrayToggle>;
extern template struct RecordCodec<ovist_desktop::tray::TraySession>;
extern template struct RecordCodec<ovist_desktop::tray::TraySync>;
extern template struct TaggedCodec<ovist_desktop::tray::TrayModel>;
}  // namespace ovist_protocol::json

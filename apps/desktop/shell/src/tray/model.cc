// The tray model's codecs (instantiated here once), the starting model and the menu lines.
#include "tray/model.h"

namespace ovist_protocol::json {
// Turns a tray model into what the native menu needs, and holds the one instantiation of the JSON
// codecs that model.h declares extern. menu_lines gives the rows that carry model text,
// menu_layout puts their ids in order with separators and fixed items, and menu_shape sums up
// which optional rows exist. The three must agree: a row that can come and go has to appear in all
// of them. They read only the model passed in and share no state.
template struct RecordCodec<ovist_desktop::tray::TrayGame>;
template struct RecordCodec<ovist_desktop::tray::TrayHeader>;
template struct RecordCodec<ovist_desktop::tray::TrayLine>;
template struct RecordCodec<ovist_desktop::tray::TrayToggle>;
template struct RecordCodec<ovist_desktop::tray::TraySession>;
template struct RecordCodec<ovist_desktop::tray::TraySync>;
template struct TaggedCodec<ovist_desktop::tray::TrayModel>;
}  // namespace ovist_protocol::json

namespace ovist_desktop::tray {

// The inbox row alone is enabled, because the others need a recorder that hasn't answered yet.
// With neither fix nor sync set, the menu has its smallest recorder shape.
TrayModel TrayModel::connecting() {
  TrayModel::Recorder r;
  r.icon = TrayIcon::buffering;
  r.tooltip = "Halvane";
  r.header = TrayHeader{"Halvane", std::nullopt, false, "Connecting to the recorder", TrayTone::quiet, std::nullopt, std::nullopt};
  r.save = TrayLine{"Save 30s", std::nullopt, false};
  r.bookmark = TrayLine{"Bookmark", std::nullopt, false};
  r.session = TraySession{"Record full session", std::nullopt, false, false, false};
  r.pause = TrayToggle{"Pause buffer", std::nullopt, false, false};
  r.inbox = TrayLine{"Open Inbox", std::nullopt, true};
  return TrayModel(std::move(r));
}

TrayIcon TrayModel::icon() const {
  // The generic visitor compiles only while each kind has an icon member; tooltip below asks the
  // same.
  return std::visit([](const auto& v) { return v.icon; }, value);
}

const std::string& TrayModel::tooltip() const {
  // The explicit return type matters: without it the lambda would return a copy and the caller
  // would get a dangling reference.
  return std::visit([](const auto& v) -> const std::string& { return v.tooltip; }, value);
}

namespace {

// Serves every row type with label, detail and enabled. Extra members such as on, screen and
// progress are dropped, so the native menu doesn't show them.
template <class Row>
MenuLine line(std::string id, const Row& row) {
  return MenuLine{std::move(id), row.label, row.detail, row.enabled};
}

}  // namespace

// The order matters beyond display: NativeMenu::update pairs these rows with existing items by
// position, so it has to match the order in menu_layout.
std::vector<MenuLine> menu_lines(const TrayModel& model) {
  std::vector<MenuLine> out;
  if (const auto* r = model.get<TrayModel::Recorder>()) {
    out.push_back(MenuLine{"header", r->header.title, r->header.status, false});
    if (r->header.fix) out.push_back(MenuLine{"fix", *r->header.fix, std::nullopt, true});
    out.push_back(line("save", r->save));
    out.push_back(line("bookmark", r->bookmark));
    out.push_back(line("session", r->session));
    out.push_back(line("pause", r->pause));
    out.push_back(line("inbox", r->inbox));
    if (r->sync) out.push_back(line("sync", *r->sync));
    return out;
  }
  // The dereference relies on TrayModel having two kinds: what isn't a Recorder is a StorageBox.
  const auto& b = *model.get<TrayModel::StorageBox>();
  out.push_back(line("header", b.header));
  out.push_back(line("receiving", b.receiving));
  // Ids come from the position, pc-0, pc-1 and so on, so two rows with the same label still
  // differ.
  for (std::size_t i = 0; i < b.pcs.size(); ++i) out.push_back(line("pc-" + std::to_string(i), b.pcs[i]));
  out.push_back(line("pauseReceiving", b.pause));
  out.push_back(line("openFolder", b.folder));
  return out;
}

// Rows that differ only in text or enabled state keep the same shape; a fix, a sync row or another
// entry in pcs changes it.
MenuShape menu_shape(const TrayModel& model) {
  if (const auto* r = model.get<TrayModel::Recorder>()) return MenuShape{false, r->header.fix.has_value(), r->sync.has_value(), 0};
  return MenuShape{true, false, false, model.get<TrayModel::StorageBox>()->pcs.size()};
}

std::string item_text(const MenuLine& line) { return line.detail ? line.label + "\t" + *line.detail : line.label; }

std::vector<std::string> menu_layout(const TrayModel& model) {
  std::vector<std::string> ids;
  const auto lines = menu_lines(model);
  auto has = [&](std::string_view id) {
    for (const auto& l : lines)
      if (l.id == id) return true;
    return false;
  };
  auto take = [&](std::string_view id) {
    if (has(id)) ids.emplace_back(id);
  };
  if (model.get<TrayModel::Recorder>()) {
    for (auto id : {"header", "fix", "", "save", "bookmark", "session", "pause", "", "inbox", "sync", "settings", "", "quit"}) {
      // Separators, settings and quit have no row in menu_lines, so take would drop them. Without
      // fix and sync the result has 11 entries, three of them separators.
      if (std::string_view(id).empty() || std::string_view(id) == "settings" || std::string_view(id) == "quit") ids.emplace_back(id);
      else take(id);
    }
    return ids;
  }
  take("header");
  ids.emplace_back("");
  take("receiving");
  for (const auto& l : lines)
    if (l.id.starts_with("pc-")) ids.push_back(l.id);
  take("pauseReceiving");
  ids.emplace_back("");
  take("openFolder");
  // pair, settings and quit are added directly, as menu_lines has no row for them;
  // NativeMenu::build supplies their text.
  ids.emplace_back("pair");
  ids.emplace_back("settings");
  ids.emplace_back("");
  ids.emplace_back("quit");
  return ids;
}

}  // namespace ovist_desktop::tray

/*
 * Checks the tray's data on its way from the recorder's JSON to the screen: parsing into a
 * TrayModel and writing it back, deriving menu rows and their shape, drawing icons, and reading
 * the desktop's colour scheme. The JSON and menu tests share one recorder text, which they edit by
 * position to make variants. The icon tests look at single pixels rather than whole images. The
 * theme test also counts when GLib frees the value, to catch a reference that is kept.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <cstring>

#include "tray/icons.h"
#include "tray/model.h"
#include "tray/native_menu.h"
#include "tray/theme.h"

namespace ovist_desktop::tray {
namespace {

// The pieces join into one line without outer whitespace. Tests rely on that: they insert right
// after the opening brace or right before the closing one. The bookmark's detail and the whole
// sync member are left out on purpose.
constexpr const char* kRecorder =
    R"({"role":"recorder","icon":"recording","tooltip":"Halvane · Desk","header":{"title":"Desk","game":null,"screen":true,)"
    R"("status":"Recording · 0:05","tone":"recording","problem":null,"fix":null},"save":{"label":"Save 30s","detail":"Alt F10","enabled":true},)"
    R"("bookmark":{"label":"Bookmark","enabled":true},"session":{"label":"Stop session","detail":null,"enabled":true,"on":true,"screen":false},)"
    R"("pause":{"label":"Pause buffer","detail":null,"enabled":true,"on":false},"inbox":{"label":"Open Inbox","detail":"6 new","enabled":true}})";

TEST(TrayModelJson, FillsAbsentOptionalsWithNullAndDropsUnknownMembers) {
  auto m = json::from_json<TrayModel>(std::string(kRecorder).insert(1, R"("extra":[1,2],)"));
  ASSERT_TRUE(m) << m.error().display();
  const auto out = json::to_json(*m);
  EXPECT_NE(out.find(R"("bookmark":{"label":"Bookmark","detail":null,"enabled":true})"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(R"("sync":null})")) << out;
  EXPECT_TRUE(out.starts_with(R"({"role":"recorder","icon":"recording")")) << out;
  EXPECT_EQ(out.find("extra"), std::string::npos);
}

TEST(TrayModelJson, ReadsTheRoleAnywhereAndWritesProgressAsAFloat) {
  std::string text = kRecorder;
  text.erase(1, std::string(R"("role":"recorder",)").size());
  // The role now comes last, after every member whose meaning depends on it. Progress goes in as
  // the integer 1 and must come out as 1.0.
  text.insert(text.size() - 1, R"(,"sync":{"label":"Syncing","detail":"1 clip · 100%","enabled":true,"progress":1},"role":"recorder")");
  auto m = json::from_json<TrayModel>(text);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_NE(json::to_json(*m).find(R"("progress":1.0})"), std::string::npos);
}

TEST(TrayModelJson, RefusesWhatIsntAModel) {
  // Besides the missing list, these cover an absent header, an unknown role, an unknown icon and a
  // repeated member.
  const char* bad[] = {
      R"({"role":"storageBox","icon":"paused","tooltip":"","header":{"label":"a","detail":null,"enabled":false},)"
      R"("receiving":{"label":"b","detail":null,"enabled":false},"pause":{"label":"c","detail":null,"enabled":false},)"
      R"("folder":{"label":"d","detail":null,"enabled":false}})",  // no pcs
      R"({"role":"storageBox","icon":"buffering","tooltip":"x"})",
      R"({"role":"printer"})",
      R"({"role":"recorder","icon":"glowing"})",
      R"({"role":"recorder","role":"recorder"})",
  };
  for (const char* text : bad) EXPECT_FALSE(json::from_json<TrayModel>(text)) << text;
  // Action names are matched by case: a capital "Save" is refused, while the camel-case
  // "pauseReceiving" maps to pause_receiving.
  EXPECT_FALSE(json::from_json<TrayAction>(R"("Save")"));
  EXPECT_EQ(*json::from_json<TrayAction>(R"("pauseReceiving")"), TrayAction::pause_receiving);
}

TEST(TrayMenu, TheStartingModelsMenu) {
  const auto model = TrayModel::connecting();
  // An empty string in the layout stands for a separator.
  EXPECT_EQ(menu_layout(model), (std::vector<std::string>{"header", "", "save", "bookmark", "session", "pause", "", "inbox", "settings", "",
                                                         "quit"}));
  const auto lines = menu_lines(model);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(item_text(lines[0]), "Halvane\tConnecting to the recorder");
  EXPECT_FALSE(lines[0].enabled);
  // While connecting, the header and the four rows after it are disabled; only the last of the six
  // lines can be used.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(lines[i].enabled) << lines[i].id;
  EXPECT_EQ(item_text(lines[1]), "Save 30s");
  EXPECT_TRUE(lines[5].enabled);
  EXPECT_EQ(model.tooltip(), "Halvane");
}

TEST(TrayMenu, ShapesChangeWithRowsNotWithTexts) {
  auto a = *json::from_json<TrayModel>(kRecorder);
  auto b = a;
  b.get<TrayModel::Recorder>()->header.status = "Recording · 0:06";
  // A new status text keeps the shape equal, while a fix adds a row directly below the header and
  // so changes it.
  EXPECT_EQ(menu_shape(a), menu_shape(b));
  b.get<TrayModel::Recorder>()->header.fix = "Fix";
  EXPECT_NE(menu_shape(a), menu_shape(b));
  EXPECT_EQ(menu_lines(b)[1].id, "fix");

  TrayModel::StorageBox box;
  box.pcs = {TrayLine{"A", "Online", false}, TrayLine{"B", std::nullopt, false}, TrayLine{"C", std::nullopt, false}};
  // This model keeps its own three PCs, so removing one from `box` afterwards leaves two differing
  // shapes to compare. Row ids count from pc-0.
  const TrayModel three(box);
  EXPECT_EQ(menu_layout(three), (std::vector<std::string>{"header", "", "receiving", "pc-0", "pc-1", "pc-2", "pauseReceiving", "",
                                                         "openFolder", "pair", "settings", "", "quit"}));
  box.pcs.pop_back();
  EXPECT_NE(menu_shape(three), menu_shape(TrayModel(box)));
  EXPECT_NE(menu_shape(a), menu_shape(TrayModel(box)));
}

// A single underscore in a menu label marks the access key, so it is doubled to be shown; the tab
// before the detail stays.
TEST(TrayMenu, LabelsShowUnderscoresLiterally) { EXPECT_EQ(menu_label("my_game\t6 new"), "my__game\t6 new"); }

TEST(TrayIcons, OneSizeForEachScaleAndADotWhileRecording) {
  EXPECT_EQ(icon_size(1.0), 16);
  EXPECT_EQ(icon_size(1.25), 20);
  EXPECT_EQ(icon_size(1.5), 24);
  // 16 × 1.75 would be 28, which isn't one of the drawn sizes, so the next larger one is used.
  EXPECT_EQ(icon_size(1.75), 32);
  EXPECT_EQ(icon_size(2.0), 32);
  for (int size : {16, 20, 24, 32}) {
    const auto& buffering = icon_rgba({size, TrayIcon::buffering, false});
    ASSERT_EQ(buffering.size(), static_cast<std::size_t>(size * size * 4));
    auto top_right_red = [&](const std::vector<std::uint8_t>& px) {
      // The byte offset of a pixel one fifth in from the top and right edges. At size 16 that is
      // row 3, column 12: (3 × 16 + 12) × 4 = 240.
      const std::size_t at = static_cast<std::size_t>((size / 5) * size + size - 1 - size / 5) * 4;
      // Any alpha above zero will do, so a partly transparent dot still counts.
      return px[at] == 0xE5 && px[at + 1] == 0x48 && px[at + 3] > 0;
    };
    EXPECT_TRUE(top_right_red(icon_rgba({size, TrayIcon::recording, false}))) << size;
    EXPECT_FALSE(top_right_red(buffering)) << size;
    // Some cyan ink on both themes, different cyans.
    auto has = [&](const std::vector<std::uint8_t>& px, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      for (std::size_t i = 0; i < px.size(); i += 4)
        if (px[i] == r && px[i + 1] == g && px[i + 2] == b && px[i + 3] == 255) return true;
      return false;
    };
    EXPECT_TRUE(has(buffering, 0x22, 0xD3, 0xEE)) << size;
    EXPECT_TRUE(has(icon_rgba({size, TrayIcon::buffering, true}), 0x08, 0x91, 0xB2)) << size;
    EXPECT_TRUE(has(icon_rgba({size, TrayIcon::paused, false}), 0x8A, 0x8F, 0x98)) << size;
  }
  // The alpha byte moves from the end to the front of each pixel.
  EXPECT_EQ(argb_network_order({1, 2, 3, 4}), (std::vector<std::uint8_t>{4, 1, 2, 3}));
}

// The portal's values as they arrive, boxed as Read and SettingChanged box them: the scheme is
// read, and once the caller drops the value every level of it is freed (the innermost value's
// bytes tell when they go).
TEST(PanelTheme, ReadsTheColorSchemeAndKeepsNoPartOfThePortalsValue) {
  struct Case {
    int boxes;  // variants around the value
    bool text;  // a string in place of the uint32
    unsigned value;
    unsigned scheme;
  };
  // The same value is tried bare and inside one to three variants; a string in place of the number
  // must read as 0.
  const Case cases[] = {{0, false, 2, 2}, {1, false, 2, 2}, {2, false, 2, 2}, {2, false, 1, 1}, {3, false, 0, 0}, {1, true, 2, 0}};
  for (const auto& c : cases) {
    int freed = 0;
    auto* bytes = static_cast<char*>(g_malloc0(sizeof(guint32)));
    if (c.text) bytes[0] = 'x';
    else std::memcpy(bytes, &c.value, sizeof(guint32));
    // The notice comes when the innermost value's bytes are freed.
    struct Notice {
      int* freed;
      char* bytes;
    };
    // The string case passes 2 bytes, the 'x' and the terminator already there from the zeroed
    // allocation.
    GBytes* data = g_bytes_new_with_free_func(bytes, c.text ? 2 : sizeof(guint32), +[](gpointer p) {
      auto* n = static_cast<Notice*>(p);
      ++*n->freed;
      g_free(n->bytes);
      delete n;
    }, new Notice{&freed, bytes});
    GVariant* v = g_variant_new_from_bytes(c.text ? G_VARIANT_TYPE_STRING : G_VARIANT_TYPE_UINT32, data, TRUE);
    // The variant holds its own reference to the bytes, so after this their release depends on the
    // variant alone.
    g_bytes_unref(data);
    // Each new box takes over the floating reference of the value inside. Only the outermost is
    // left floating, and the sink below makes it the test's single reference.
    for (int i = 0; i < c.boxes; ++i) v = g_variant_new_variant(v);
    g_variant_ref_sink(v);
    EXPECT_EQ(color_scheme(v), c.scheme) << c.boxes;
    // Reading must not use up the caller's reference either: the bytes have to live until the
    // unref below.
    EXPECT_EQ(freed, 0);
    g_variant_unref(v);
    EXPECT_EQ(freed, 1) << c.boxes << " boxes: a level of the value is still referenced";
  }
  EXPECT_EQ(color_scheme(nullptr), 0u);
}

}  // namespace
}  // namespace ovist_desktop::tray

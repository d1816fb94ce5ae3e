// Game icons offered to the cloud's catalog, against the stand-in's catalog: what each answer
// of the catalog and of the icon leads to, what is remembered as settled, once a run and link,
// and the executable's name as a header.
#include <gtest/gtest.h>

#include "cloud_support.h"
#include "input/icon/icon_image.h"
#include "recorder/cloud/icons/offer.h"
#include "recorder/cloud/icons/program_info.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace icons = cloud::icons;
using namespace std::chrono_literals;

constexpr std::string_view kEntry = "GET /v1/games/{game}";
constexpr std::string_view kSuggest = "POST /v1/games/{game}/icon-suggestions";
constexpr std::uint32_t kPid = 4242;

std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height) {
  ovist_input::icon::RgbaImage image{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0xff), width, height};
  return *ovist_input::icon::encode_png(image);
}

class GameIcons : public CloudTest {
 protected:
  // A linked handle whose one known process runs `game.exe` with `icon` (empty: no icon).
  void linked_with(std::vector<std::uint8_t> icon) {
    handle_ = cloud::CloudHandle::create(cloud::CloudHandle::Init{
        .lib = lib(),
        .events = events_.sender(),
        .device_id = self_,
        .link = library::cloud_link::CloudLink{cloud_.url(), cloud_.add_device(self_), cloud_.url()},
        .logs_dir = data_dir() / "logs",
        .http = nullptr,
        .program_info = icons::simulated_program_info(kPid, "Game.exe", std::move(icon))});
  }
  void offer(const std::string& game, std::uint32_t pid = kPid) {
    wait(icons::offer(*cloud::cloud_client(*handle_), handle_, icons::StartedGame{game, "game.EXE", pid}));
  }
  std::string settled() { return one("SELECT value FROM meta WHERE key = 'cloud_game_icons_settled'"); }
  std::size_t suggestions_for(const std::string& game) {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests(kSuggest)) n += r.params.at("game") == game;
    return n;
  }

  ovist_runtime::testing::CapturedLog log_{"info"};
};

TEST_F(GameIcons, EachAnswerSettlesOrNot) {
  struct Case {
    std::string game;
    std::optional<std::string> entry;   // the catalog's record; none: 404
    std::vector<std::uint8_t> icon;     // the executable's icon; empty: none
    std::optional<unsigned> refusal;    // the suggestion's refusal
    std::uint32_t pid;
    bool suggested;
    bool settles;
    std::string logged;  // a line that must be there, or empty for none of the offer's lines
  };
  const auto big = png(128, 128);
  const Case cases[] = {
      {"unknown", std::nullopt, big, std::nullopt, kPid, false, false, ""},
      {"has-icon", R"({"art":{"icon":"https://cdn/x.png"},"name":"G"})", big, std::nullopt, kPid, false, true, ""},
      {"narrow", R"({"art":{}})", png(96, 256), std::nullopt, kPid, false, true, "the exe icon is too small for the catalog"},
      {"offered", R"({"art":{"icon":null}})", big, std::nullopt, kPid, true, true, "offered the exe icon to the catalog"},
      {"taken", R"({"art":{}})", big, 409u, kPid, true, true, "offered the exe icon to the catalog"},
      {"too-big", R"({"art":{}})", big, 413u, kPid, true, false, "game icon not offered"},
      {"no-icon", R"({"art":{}})", {}, std::nullopt, kPid, false, true, ""},
      {"exited", R"({"art":{}})", big, std::nullopt, kPid + 1, false, false, "cannot read the game's icon"},
      {"no-art", R"({})", big, std::nullopt, kPid, false, false, "game icon not offered"},
  };
  for (const auto& k : cases) {
    linked_with(k.icon);
    cloud_.catalog_game(k.game, k.entry);
    if (k.refusal)
      cloud_.fault(std::string(kSuggest),
                   StandInFault{.reply = StandInResponse::api_error(*k.refusal, "conflict", "no"), .times = 1});
    const auto lines_before = log_.lines().size();
    offer(k.game, k.pid);
    EXPECT_EQ(suggestions_for(k.game), k.suggested ? 1u : 0u) << k.game;
    EXPECT_EQ(settled().find('"' + k.game + '"') != std::string::npos, k.settles) << k.game << " " << settled();
    std::vector<std::string> lines;
    const auto all = log_.lines();
    for (auto i = lines_before; i < all.size(); ++i)
      if (all[i].find("ovist_recorder::cloud::icons") != std::string::npos) lines.push_back(all[i]);
    if (k.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << k.game << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      EXPECT_EQ(log_.matching({k.logged, "game=" + k.game}).size(), 1u) << k.game;
    }
    cloud_.clear_faults();
  }
  EXPECT_EQ(log_.matching({"cannot read the game's icon", "the executable of process 4243 is unknown or it has exited"}).size(), 1u);
  const auto offered = cloud_.icon_suggestions().at(0);
  EXPECT_EQ(offered.content_type, "image/png");
  EXPECT_EQ(offered.exe, std::optional<std::string>("game.EXE"));
  EXPECT_EQ(offered.png, std::string(big.begin(), big.end()));

  // A settled game asks nothing more.
  const auto asked = cloud_.requests(kEntry).size();
  offer("offered");
  EXPECT_EQ(cloud_.requests(kEntry).size(), asked);
}

TEST_F(GameIcons, AGameIsOfferedOnceARunAndUnlinkingForgets) {
  linked_with(png(128, 128));
  cloud_.catalog_game("g", std::nullopt);
  const auto start = [&](const std::string& game) {
    icons::spawn_offer(rt_.executor(), handle_, icons::StartedGame{game, "Game.exe", kPid});
  };
  start("g");
  start("g");
  ASSERT_TRUE(cloud_.wait_requests(kEntry, 1, 30s));
  EXPECT_FALSE(cloud_.wait_requests(kEntry, 2, 300ms));
  // An id that is no catalog id sends nothing.
  start("../g");
  EXPECT_FALSE(cloud_.wait_requests(kEntry, 2, 300ms));

  const auto link = handle_->link();
  handle_->set_link(std::nullopt);
  start("g");  // unlinked: nothing, and nothing noted
  handle_->set_link(link);
  start("g");
  ASSERT_TRUE(cloud_.wait_requests(kEntry, 2, 30s));
}

TEST(GameIconHeader, OnlyVisibleAsciiSpaceAndTabStayAsTheyAre) {
  EXPECT_EQ(icons::header_text("My Game\t1.exe"), "My Game\t1.exe");
  EXPECT_EQ(icons::header_text("evil\r\nx: y.exe"), "evil%0D%0Ax: y.exe");
  EXPECT_EQ(icons::header_text("Jeu\xc3\xa9.exe"), "Jeu%C3%A9.exe");
}

TEST(GameIconSize, TheShorterSideMustReach128) {
  EXPECT_TRUE(icons::large_enough(png(128, 128)));
  EXPECT_FALSE(icons::large_enough(png(96, 256)));
  EXPECT_FALSE(icons::large_enough(std::vector<std::uint8_t>(23, 0)));
}

}  // namespace
}  // namespace ovist_recorder::testing

// The installed-games state's lists and their combined view.
#include "recorder/installed/state.h"

#include <gtest/gtest.h>

#include "library_support.h"

namespace ovist_recorder::testing {
namespace {

namespace games = ovist_protocol::games;
using ovist_protocol::status::DaemonEvent;

// The name is built from the id and the launcher, so two entries with the same id from different
// launchers never compare equal. That lets the tests see which copy of a duplicate survived.
games::Resolved entry(std::string id, games::Launcher launcher, std::optional<std::string> icon = std::nullopt) {
  games::Resolved r;
  r.game.game = ovist_protocol::GameId(std::move(id));
  r.game.name = r.game.game.value + " " + std::string(ovist_protocol::json::to_json(launcher));
  r.game.launcher = launcher;
  r.icon_file = std::move(icon);
  return r;
}

class InstalledStateTest : public LibraryTest {
 protected:
  std::shared_ptr<installed::State> make() {
    // The receiver is a local that ends with this call, so the state returned here works with no
    // listener from this fixture on the channel.
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(4);
    return installed::State::create(open(), tx, {});
  }
};

TEST_F(InstalledStateTest, TheCombinedListKeepsTheFirstEntryOfEachGame) {
  auto state = make();
  EXPECT_FALSE(state->cached());
  const auto steam = entry("cs2", games::Launcher::steam);
  const auto added = entry("added-1", games::Launcher::added);
  const auto added_cs2 = entry("cs2", games::Launcher::added);
  const auto full = entry("fs-1", games::Launcher::fullscreen);
  const auto full_dup = entry("added-1", games::Launcher::fullscreen);
  // The id "added-1" is in both lists. The added list comes before the fullscreen one, so full_dup
  // is dropped, while added_cs2 stays as long as no scanned list holds "cs2".
  state->set_added({added, added_cs2}, {full_dup, full});
  EXPECT_EQ(state->combined(), (std::vector<games::Resolved>{added, added_cs2, full}));
  EXPECT_FALSE(state->cached()) << "no scanned list yet";
  // The scanned list goes in front of the other two, so its "cs2" now pushes out added_cs2, which
  // was set earlier.
  state->set_installed({steam});
  EXPECT_EQ(state->combined(), (std::vector<games::Resolved>{steam, added, full}));
  EXPECT_EQ(state->cached(), (std::vector<games::InstalledGame>{steam.game, added.game, full.game}));
}

TEST_F(InstalledStateTest, SetInstalledTellsWhetherTheListChanged) {
  auto state = make();
  const auto a = entry("a", games::Launcher::steam, "/icons//a.png");
  EXPECT_TRUE(state->set_installed({})) << "the first list always counts as a change";
  EXPECT_FALSE(state->set_installed({}));
  EXPECT_TRUE(state->set_installed({a}));
  // Each call is compared with the list the call before it stored, so the order of these checks
  // matters. "/icons//a.png" and "/icons/a.png" count as equal because icons are compared as
  // paths, not as text.
  EXPECT_FALSE(state->set_installed({entry("a", games::Launcher::steam, "/icons/a.png")})) << "same path components";
  EXPECT_TRUE(state->set_installed({entry("a", games::Launcher::steam, "/icons/b.png")}));
  EXPECT_TRUE(state->set_installed({entry("a", games::Launcher::epic, "/icons/b.png")}));
}

}  // namespace
}  // namespace ovist_recorder::testing

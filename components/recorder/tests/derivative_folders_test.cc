// Derivative folders: the path rules and the lookups through a real library.
#include "library_ops_support.h"
#include "recorder/derivatives/folders.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using DerivativeOwner = ovist_protocol::jobs::DerivativeOwner;

// The root is the parent of the folder that holds the file: /Footage/clips/a.mp4 gives /Footage,
// and the clip's id, not the file's name, ends the result.
TEST(DerivativeFolderPathsTest, TheLibraryRootIsTwoLevelsUp) {
  const auto c = numbered<ClipId>(7);
  const auto s = numbered<SessionId>(8);
  const std::string cid = c.to_string();
  const std::string sid = s.to_string();
  EXPECT_EQ(derivatives::clip_folder_of_file("/Footage/clips/a.mp4", c), fs::path("/Footage/derivatives/clips/" + cid));
  EXPECT_EQ(derivatives::clip_folder_of_file("/clips/a.mp4", c), fs::path("/derivatives/clips/" + cid));
  // The file sits directly in "/", so no second level exists. parent_path() of "/" is "/" again,
  // so climbing twice without a check would wrongly yield a root.
  EXPECT_EQ(derivatives::clip_folder_of_file("/a.mp4", c), std::nullopt);
  EXPECT_EQ(derivatives::clip_folder_of_file("a.mp4", c), std::nullopt);
  // Two levels up from this relative path is an empty path, which gives no folder instead of one
  // under the working directory.
  EXPECT_EQ(derivatives::clip_folder_of_file("clips/a.mp4", c), std::nullopt);
  EXPECT_EQ(derivatives::session_folder_of_dir("/v/lib/sessions/" + sid, s),
            fs::path("/v/lib/derivatives/sessions/" + sid));
  EXPECT_EQ(derivatives::session_folder_of_dir("/sessions", s), std::nullopt);
  EXPECT_EQ(derivatives::session_folder("/r", s), fs::path("/r/derivatives/sessions/" + sid));
  EXPECT_EQ(derivatives::clip_folder("/r", c), fs::path("/r/derivatives/clips/" + cid));
}

class DerivativeFolderLookupTest : public LibraryOpsTest {};

// The session's folder is two levels above /v/A/<id>, which is /v; the middle name need not be
// "sessions".
TEST_F(DerivativeFolderLookupTest, OwnersFoundThroughTheLibrary) {
  auto session = add_session();  // recorded under /v/A/<id>
  auto clip = make_clip(session);
  ok(library::clips::insert_clip(lib(), clip));
  auto without_file = make_clip(session);
  ok(library::clips::insert_clip(lib(), without_file));
  // Both clips have rows but only this one gets a file, so the nullopt for `without_file` below
  // comes from the absent file, not from an unknown id.
  ok(library::clips::set_clip_file(lib(), clip.id, "/v/clips/x.mp4"));

  // `ok` unwraps the result, so a nullopt below is a successful answer that there is no folder.
  auto folder = [&](DerivativeOwner owner) { return ok(derivatives::folder_for(lib(), std::move(owner))); };
  EXPECT_EQ(folder(DerivativeOwner{DerivativeOwner::Session{session}}),
            fs::path("/v/derivatives/sessions/" + session.to_string()));
  EXPECT_EQ(folder(DerivativeOwner{DerivativeOwner::Session{SessionId::generate()}}), std::nullopt);
  EXPECT_EQ(folder(DerivativeOwner{DerivativeOwner::Clip{clip.id}}), fs::path("/v/derivatives/clips/" + clip.id.to_string()));
  EXPECT_EQ(folder(DerivativeOwner{DerivativeOwner::Clip{without_file.id}}), std::nullopt);
  EXPECT_EQ(folder(DerivativeOwner{DerivativeOwner::Clip{ClipId::generate()}}), std::nullopt);

  RawDb raw(db_path());
  // With the table gone the query itself fails, and that must surface as an error, not as nullopt.
  // This comes last because later clip lookups would fail as well.
  ASSERT_EQ(raw.exec("DROP TABLE clips"), "");
  EXPECT_FALSE(wait(derivatives::folder_for(lib(), DerivativeOwner{DerivativeOwner::Clip{clip.id}})).has_value());
}

}  // namespace
}  // namespace ovist_recorder::testing

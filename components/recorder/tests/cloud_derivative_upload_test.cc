// A set of derivative files to the stand-in's ingest: every file planned and sent, one completion;
// a plan of other files refused before a byte goes; a failing file ends the set without a
// completion.
#include <gtest/gtest.h>

#include "cloud_support.h"
#include "protocol/cloud/derivative_upload.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/derivative_upload.h"

namespace ovist_recorder::testing {
namespace {

namespace pc = ovist_protocol::cloud;
using namespace std::chrono_literals;

constexpr std::string_view kDerivativeComplete = "POST /v1/ingest/derivatives/complete";
constexpr std::string_view kPut = "PUT /storage/{object}";

// Sends file sets through the plan, the storage PUTs and the completion. The tests make the handle
// themselves, and it must be linked before `send`, which dereferences the client it gets from it.
class DerivativeUpload : public CloudTest {
 protected:
  cloud::client::CloudResult<void> send(std::vector<derivatives::DerivativeFile> files) {
    const auto client = *cloud::cloud_client(*handle_);
    return wait(cloud::client::upload_with_plan(client, set_, std::move(files), handle_->pacer()));
  }
  // Answers the plan request with `files` as the planned names, each stored.
  void plan_names(std::vector<std::string> names) {
    cloud_.on("POST", "/v1/ingest/derivatives/upload", [names](const SeenRequest&) {
      pc::DerivativeUploadPlan plan;
      for (const auto& n : names) plan.files.push_back(pc::DerivativeFilePlan{n, pc::UploadPlan{pc::UploadPlan::Stored{}}});
      return StandInResponse::json(200, ovist_protocol::json::to_json(plan));
    });
  }
  // The id is generated once per test, so the request and the expected body name the same target.
  const pc::DerivativeTarget set_{pc::DerivativeTarget::ClipPeaks{ovist_protocol::ClipId::generate(), "ab"}};
};

TEST_F(DerivativeUpload, EveryFileIsPlannedSentAndCompletedTogether) {
  make_handle(true);
  // The second file is empty: it is still planned, with size 0 and the checksums of no bytes, and
  // still gets its own PUT.
  ASSERT_TRUE(send({{"peaks/1-100.dat", "one"}, {"peaks/2-100.dat", ""}}));
  const auto planned = cloud_.requests("POST /v1/ingest/derivatives/upload").at(0).body;
  EXPECT_EQ(planned, ovist_protocol::json::to_json(pc::DerivativeUploadRequest{
                         set_,
                         {{"peaks/1-100.dat", {3, checksum::sha256_hex("one"), checksum::part_md5s_of("one", pc::kPartSize)}},
                          {"peaks/2-100.dat", {0, checksum::sha256_hex(""), checksum::part_md5s_of("", pc::kPartSize)}}}}));
  EXPECT_EQ(cloud_.requests(kPut).size(), 2u);
  const auto sets = cloud_.derivative_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].files, (std::vector<std::pair<std::string, std::string>>{{"peaks/1-100.dat", "one"},
                                                                             {"peaks/2-100.dat", ""}}));
}

TEST_F(DerivativeUpload, APlanOfOtherFilesEndsTheSetBeforeAnyByte) {
  make_handle(true);
  struct Case {
    std::vector<std::string> planned;
    std::string error;
  };
  // The first plan is one file short. The second has the right files in the wrong order: names are
  // compared position by position, so it fails at the first, b where a was sent.
  const Case cases[] = {
      {{"a"}, "Halvane Cloud answered 502 Bad Gateway: the cloud planned other derivative files"},
      {{"b", "a"}, "Halvane Cloud answered 502 Bad Gateway: the cloud planned b for a"},
  };
  for (const auto& c : cases) {
    plan_names(c.planned);
    auto sent = send({{"a", "1"}, {"b", "2"}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display(), c.error);
  }
  EXPECT_EQ(cloud_.requests(kDerivativeComplete).size(), 0u);
}

TEST_F(DerivativeUpload, AFailedFileSendsNoCompletion) {
  make_handle(true);
  // Only the first PUT is refused; a second one would succeed, so the count below shows whether
  // anything was sent after the failure.
  cloud_.fault(std::string(kPut), StandInFault{.reply = StandInResponse::storage_error(403, "AccessDenied", "Access Denied"),
                                               .times = 1});
  auto sent = send({{"a", "1"}, {"b", "2"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "cloud storage answered 403 Forbidden: AccessDenied: Access Denied");
  // One PUT means that the refused file was not tried again and that b was not started.
  EXPECT_EQ(cloud_.requests(kPut).size(), 1u);
  EXPECT_EQ(cloud_.requests(kDerivativeComplete).size(), 0u);
}

}  // namespace
}  // namespace ovist_recorder::testing

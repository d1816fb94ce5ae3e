/*
 * Checks how upload plans are read, how the records that report an upload are written, and how
 * many parts a given size needs. A plan is a tagged value with three variants: stored, a single
 * presigned request, or a multipart upload with one request per part. The tests reach a variant
 * through get and is, and compare the object form with the array form by value.
 */
#include "protocol/cloud/upload_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::cloud {
namespace {

using ovist_protocol::testing::fault_of;

// A presigned request with a query and one header, used alone for a single upload and twice over
// as the parts of a multipart one.
const std::string kUploadPut = R"({"url":"https://s/o?part=0&sig=ab","headers":[{"name":"x-sig","value":"v 1"}],"expiresAt":17})";

TEST(UploadPlan, ReadsEachVariantInObjectAndArrayForm) {
  // The tag stands last, so the request ahead of it must be kept until the variant is known.
  auto single = json::from_json<UploadPlan>(R"({"put":)" + kUploadPut + R"(,"type":"single"})");
  ASSERT_TRUE(single) << single.error().display();
  const auto* s = single->get<UploadPlan::Single>();
  // get gives a null pointer when the plan holds another variant, so this check has to come before
  // the members are used.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->put.url, "https://s/o?part=0&sig=ab");
  EXPECT_EQ(s->put.headers, (std::vector<SignedHeader>{{"x-sig", "v 1"}}));
  EXPECT_EQ(s->put.expires_at, 17);

  auto array = json::from_json<UploadPlan>(R"(["single",["https://s/o?part=0&sig=ab",[["x-sig","v 1"]],17]])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, *single);

  auto multi = json::from_json<UploadPlan>(R"({"type":"multipart","uploadId":"u-1","parts":[)" + kUploadPut + "," + kUploadPut + "]}");
  ASSERT_TRUE(multi) << multi.error().display();
  ASSERT_NE(multi->get<UploadPlan::Multipart>(), nullptr);
  EXPECT_EQ(multi->get<UploadPlan::Multipart>()->parts.size(), 2u);
  EXPECT_EQ(multi->get<UploadPlan::Multipart>()->upload_id, "u-1");

  // A stored plan ignores anything else it carries.
  auto stored = json::from_json<UploadPlan>(R"({"type":"stored","put":17})");
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_TRUE(stored->is<UploadPlan::Stored>());
  // The unknown member was dropped on reading, so writing the plan again gives the tag alone.
  EXPECT_EQ(json::to_json(*stored), R"({"type":"stored"})");
}

TEST(UploadPlan, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Lengths are counted at the level that is too short. ["multipart","u"] has 1 member after its
  // tag where 2 are expected, while in ["single",["u",[]]] the variant is complete and it is the
  // inner request that has 2 of its 3 elements.
  const Case cases[] = {
      {R"({"type":"single"})", "missing field `put`"},
      {R"({"type":"single","put":{"url":"u","headers":[]}})", "missing field `expiresAt`"},
      {R"({"put":{}})", "missing field `type`"},
      {R"({"type":"chunked"})", "unknown variant `chunked`, expected one of `stored`, `single`, `multipart`"},
      {R"("single")", "invalid type: string \"single\", expected internally tagged enum UploadPlan"},
      {R"({"type":"single","put":{"url":"u","headers":[],"expiresAt":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"multipart","uploadId":"u","uploadId":"v","parts":[]})", "duplicate field `uploadId`"},
      {R"(["multipart","u"])", "invalid length 1, expected struct variant UploadPlan::Multipart with 2 elements"},
      {R"(["single",["u",[]]])", "invalid length 2, expected struct PresignedRequest with 3 elements"},
      {R"({"type":"single","put":{"url":"u","headers":[["n"]],"expiresAt":1}})", "invalid length 1, expected struct SignedHeader with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<UploadPlan>(c.text), c.fault) << c.text;
}

TEST(UploadDone, LeavesMultipartOutUnlessAMultipartPlanRan) {
  UploadDone done{.size = 3, .sha256 = "ab", .multipart = std::nullopt};
  EXPECT_EQ(json::to_json(done), R"({"size":3,"sha256":"ab"})");
  // The etags include their own double quotes, which belong to the value and are escaped in the
  // text instead of being stripped.
  done.multipart = MultipartDone{"u-1", {"\"e1\"", "\"e2\""}};
  EXPECT_EQ(json::to_json(done), R"({"size":3,"sha256":"ab","multipart":{"uploadId":"u-1","etags":["\"e1\"","\"e2\""]}})");
  const UploadDigest digest{.size = 0, .sha256 = "e3", .part_md5 = {"1B2M2Y8AsgTpgAmY7PhCfg=="}};
  EXPECT_EQ(json::to_json(digest), R"({"size":0,"sha256":"e3","partMd5":["1B2M2Y8AsgTpgAmY7PhCfg=="]})");
}

// The part count is the size divided by the part size, rounded up, but never below one: an empty
// file still takes one part, an exactly full part does not open a second, and one byte more does.
TEST(UploadPlan, PartsForASize) {
  EXPECT_EQ(parts_for(0), 1u);
  EXPECT_EQ(parts_for(1), 1u);
  EXPECT_EQ(parts_for(kPartSize), 1u);
  EXPECT_EQ(parts_for(kPartSize + 1), 2u);
}

}  // namespace
}  // namespace ovist_protocol::cloud

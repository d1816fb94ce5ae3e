/*
 * Checks how upload plans for derivative files are read, and how their targets, requests and
 * completions are written. A plan pairs each file name with an UploadPlan; the request sends a
 * digest per file for one target, and the completion names the same target with what was uploaded.
 * Reading is tested in object and array form and by fault text, writing by the exact text.
 */
#include "protocol/cloud/derivative_upload.h"

#include <gtest/gtest.h>

#include <string>

#include "support/read_faults.h"

namespace ovist_protocol::cloud {
namespace {

using ovist_protocol::testing::fault_of;

// A complete presigned request as a JSON fragment, spliced in where a single-upload plan needs its
// "put" value.
const std::string kDerivativePut = R"({"url":"https://s/o","headers":[],"expiresAt":1})";

TEST(DerivativeUploadPlan, ReadsObjectAndArrayForms) {
  // The first entry has its plan before its file name and the second the reverse, so member order
  // must not matter inside the list.
  auto plan = json::from_json<DerivativeUploadPlan>(R"({"files":[{"plan":{"type":"single","put":)" + kDerivativePut +
                                                    R"(},"file":"peaks/a-100.dat"},{"file":"b","plan":{"type":"stored"}}]})");
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_EQ(plan->files.size(), 2u);
  EXPECT_EQ(plan->files[0].file, "peaks/a-100.dat");
  EXPECT_TRUE(plan->files[1].plan.is<UploadPlan::Stored>());

  // The same plan by position. The outermost bracket is the plan record with its one member, the
  // next is the list of files, and the third opens the first file's name and plan.
  auto array = json::from_json<DerivativeUploadPlan>(R"([[["peaks/a-100.dat",["single",["https://s/o",[],1]]],["b",["stored"]]]])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, *plan);
}

TEST(DerivativeUploadPlan, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // The nested brackets of [[["a"]]] are the record, its list and one file entry, so the length of
  // 1 is that of the entry, which lacks its plan.
  const Case cases[] = {
      {R"({})", "missing field `files`"},
      {R"({"files":[{"file":"a"}]})", "missing field `plan`"},
      {R"({"files":[{"plan":{"type":"stored"}}]})", "missing field `file`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"([])", "invalid length 0, expected struct DerivativeUploadPlan with 1 element"},
      {R"([[["a"]]])", "invalid length 1, expected struct DerivativeFilePlan with 2 elements"},
      {R"({"files":[{"file":3,"plan":{"type":"stored"}}]})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of<DerivativeUploadPlan>(c.text), c.fault) << c.text;
}

TEST(DerivativeTarget, WritesTheTagFirstThenItsMembers) {
  const auto session = *SessionId::parse("0190c2a4-7e7b-7c3e-9a41-000000000003");
  const auto clip = *ClipId::parse("0190c2a4-7e7b-7c3e-9a41-000000000004");
  // A negative time is written as a plain signed number, and the empty list of strips in the next
  // target is written as [] and not left out.
  EXPECT_EQ(json::to_json(DerivativeTarget{DerivativeTarget::SessionPeaks{session, MediaTime{-5}}}),
            R"({"type":"sessionPeaks","sessionId":"0190c2a4-7e7b-7c3e-9a41-000000000003","until":-5})");
  EXPECT_EQ(json::to_json(DerivativeTarget{DerivativeTarget::SessionFilmstrip{session, {}}}),
            R"({"type":"sessionFilmstrip","sessionId":"0190c2a4-7e7b-7c3e-9a41-000000000003","strips":[]})");
  EXPECT_EQ(json::to_json(DerivativeTarget{DerivativeTarget::ClipFilmstrip{clip, "ab"}}),
            R"({"type":"clipFilmstrip","clipId":"0190c2a4-7e7b-7c3e-9a41-000000000004","videoSha256":"ab"})");
  EXPECT_EQ(json::to_json(DerivativeTarget{DerivativeTarget::ClipPeaks{clip, "ab"}}),
            R"({"type":"clipPeaks","clipId":"0190c2a4-7e7b-7c3e-9a41-000000000004","videoSha256":"ab"})");

  // One target serves both the request and the completion below, so the two texts must open with
  // the same "set" object.
  const DerivativeTarget set{DerivativeTarget::ClipPeaks{clip, "ab"}};
  const DerivativeUploadRequest request{set, {{"peaks/0-100.dat", UploadDigest{2, "cd", {"m"}}}}};
  EXPECT_EQ(json::to_json(request),
            R"({"set":{"type":"clipPeaks","clipId":"0190c2a4-7e7b-7c3e-9a41-000000000004","videoSha256":"ab"},)"
            R"("files":[{"file":"peaks/0-100.dat","digest":{"size":2,"sha256":"cd","partMd5":["m"]}}]})");
  // The multipart part is unset, and its member is left out of the text altogether, not written as
  // null.
  const DerivativeUploadCompletion completion{set, {{"peaks/0-100.dat", UploadDone{2, "cd", std::nullopt}}}};
  EXPECT_EQ(json::to_json(completion),
            R"({"set":{"type":"clipPeaks","clipId":"0190c2a4-7e7b-7c3e-9a41-000000000004","videoSha256":"ab"},)"
            R"("files":[{"file":"peaks/0-100.dat","done":{"size":2,"sha256":"cd"}}]})");
}

}  // namespace
}  // namespace ovist_protocol::cloud

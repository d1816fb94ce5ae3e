// The collection of the recent logs from real files in a temporary folder: the tails, the two
// sections, the 1 MiB budget's edge, the final cut and the files that count as absent.
#include "recorder/cloud/logs/collect.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace logs = cloud::logs;
namespace fs = std::filesystem;

constexpr std::uint64_t kBudget = 1'048'576;
const std::string kPreviousHeader = "--- recorder.1.log (previous run) ---\n";
const std::string kCurrentHeader = "--- recorder.log ---\n";

class LogCollection : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path(); }
  void current(const std::string& bytes) { put(dir() / "recorder.log", bytes); }
  void previous(const std::string& bytes) { put(dir() / "recorder.1.log", bytes); }
  std::optional<std::string> collect(std::uint64_t budget = kBudget, std::vector<std::string> secrets = {}) {
    auto got = logs::collect(dir(), budget, secrets);
    EXPECT_TRUE(got.has_value());
    return got ? *got : std::nullopt;
  }
  // Lines of `width` bytes (the line feed included) up to exactly `size` bytes, the last line
  // shorter when it must be.
  static std::string lines(std::size_t size, std::size_t width, char fill) {
    std::string out;
    while (out.size() < size) {
      const auto n = std::min(width, size - out.size());
      out.append(n - 1, fill);
      out += '\n';
    }
    return out;
  }

  TempDir tmp_;
};

TEST_F(LogCollection, TailsStartAtALineAndEndWithALineFeed) {
  const auto file = dir() / "f.log";
  put(file, "first line\nsecond\nthird\n");
  EXPECT_EQ(logs::read_tail(file, 12), "third\n") << "read from byte 12; the partial line goes";
  EXPECT_EQ(logs::read_tail(file, 100), "first line\nsecond\nthird\n");
  put(file, "one line");
  EXPECT_EQ(logs::read_tail(file, 100), "one line\n");
  put(file, std::string(16, 'a'));
  EXPECT_EQ(logs::read_tail(file, 8), std::nullopt) << "a partial last part without a line feed";
  put(file, " \n\t\n\u3000\n");
  EXPECT_EQ(logs::read_tail(file, 100), std::nullopt) << "white space only";
  put(file, "bad \xC3 byte\n");
  EXPECT_EQ(logs::read_tail(file, 100), "bad \xEF\xBF\xBD byte\n");
  EXPECT_EQ(logs::read_tail(dir() / "missing.log", 100), std::nullopt);
  EXPECT_EQ(logs::read_tail(dir(), 100), std::nullopt) << "a folder";
}

TEST_F(LogCollection, TheSectionsComeUnderTheirHeadersOldestFirst) {
  EXPECT_EQ(collect(), std::nullopt) << "no logs";
  previous("old run\n");
  EXPECT_EQ(collect(), kPreviousHeader + "old run\n");
  current("\n  \n");
  EXPECT_EQ(collect(), kPreviousHeader + "old run\n") << "a current log of white space counts as absent";
  current("this run");
  EXPECT_EQ(collect(), kPreviousHeader + "old run\n" + kCurrentHeader + "this run\n");
  fs::remove(dir() / "recorder.1.log");
  EXPECT_EQ(collect(), kCurrentHeader + "this run\n");
  // A budget of 1 KiB or less leaves no room for the previous log.
  fs::remove(dir() / "recorder.log");
  previous("old run\n");
  EXPECT_EQ(collect(1024), std::nullopt);
}

TEST_F(LogCollection, ThePreviousLogIsReadOnlyWhileMoreThanAKibibyteOfTheBudgetIsLeft) {
  previous(lines(5000, 10, 'p'));
  current(lines(1'047'551, 100, 'c'));
  auto got = collect();
  ASSERT_TRUE(got);
  EXPECT_LE(got->size(), kBudget);
  EXPECT_NE(got->find("ppppppppp\n" + kCurrentHeader), std::string::npos) << "the previous run's tail came first";
  EXPECT_EQ(got->find("(previous run)"), std::string::npos) << "the final cut took the header line";
  EXPECT_TRUE(got->ends_with("c\n"));

  current(lines(1'047'552, 100, 'c'));
  got = collect();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->find('p'), std::string::npos) << "1,024 bytes left: the previous log is not read";
  EXPECT_LE(got->size(), kBudget);
}

TEST_F(LogCollection, ACurrentLogOverTheBudgetLosesItsStart) {
  std::string log = "partial start of an old line\n";
  log += lines(kBudget, 64, 'x');
  current(log);
  auto got = collect();
  ASSERT_TRUE(got);
  // Read from 29 bytes in, a line start: that first line still counts as partial and goes.
  EXPECT_EQ(*got, kCurrentHeader + lines(kBudget - 64, 64, 'x'));
}

TEST_F(LogCollection, ARedactedTextOverTheBudgetIsCutAfterALineFeed) {
  current("0123456789\nabcdefghij\n");
  EXPECT_EQ(collect(30), "0123456789\nabcdefghij\n") << "the cut fell in the header line";
  // Redaction grew the one line past the budget: the cut falls inside the last line.
  current("token=x\n");
  EXPECT_EQ(collect(8), std::string());
}

TEST_F(LogCollection, SecretsAndRulesApplyAndAnUncleanableTextIsRefused) {
  current("link token 0123456789abcdef used by bob@example.com\n");
  EXPECT_EQ(collect(kBudget, {"0123456789abcdef"}), kCurrentHeader + "link token [redacted] used by [email]\n");
  current("token" + std::string(600'000, ' ') + "\n");
  const auto refused = logs::collect(dir(), kBudget, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rule, "key/value");
}

}  // namespace
}  // namespace ovist_recorder::testing

// krlbay soak as CI runs it: a bounded number of seeds (more on demand: krlbay soak --seeds N).
// Each seed's scenario runs in a process of its own; a crash, a sanitizer or verifier report, a
// leaked pool block or a stream that corrupted a byte fails it, with the seed and the script.
#include <gtest/gtest.h>

#include <string>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

constexpr int kSeedsPerCase = 4;

class SoakSeeds : public KrlbayTest, public ::testing::WithParamInterface<int> {};

TEST_P(SoakSeeds, PassEveryCheck) {
  const int first = 1 + GetParam() * kSeedsPerCase;
  const Outcome o =
      krlbay("soak --seed " + std::to_string(first) + " --seeds " + std::to_string(kSeedsPerCase));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("soak: " + std::to_string(kSeedsPerCase) + " seeds passed"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(Soak, SoakSeeds, ::testing::Range(0, 8));

// The scenario of a seed is the same every time, so that a failure's seed replays it.
TEST_F(KrlbayTest, ASeedPrintsTheSameScenarioEveryTime) {
  const Outcome a = krlbay("soak --seed 7 --print"), b = krlbay("soak --seed 7 --print");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find("plug serial"), std::string::npos) << a.out;
  EXPECT_NE(a.out, krlbay("soak --seed 8 --print").out);
  EXPECT_EQ(krlbay("soak --seeds").status, 2);
}

}  // namespace

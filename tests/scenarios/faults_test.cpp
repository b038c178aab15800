// Faults that a robustness hunt found, each kept as the script that showed it (faults/*.krl, run
// as its users run it): each runs to its end with its expectations holding, and krlbay never
// crashes, under the sanitizers too.
#include <gtest/gtest.h>

#include <string>

#include "tests/scenarios/krlbay_fixture.h"

namespace {

using namespace krlbay_test;

struct FaultScript {
  const char* file;
  int status;              // what krlbay must exit with
  const char* last_line;   // how its output must end
};

class FaultScriptTest : public KrlbayTest, public ::testing::WithParamInterface<FaultScript> {};

TEST_P(FaultScriptTest, RunsToItsEnd) {
  const FaultScript& c = GetParam();
  const Outcome o = krlbay("run '" KRL_FAULTS_DIR "/" + std::string(c.file) + "'");
  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  EXPECT_NE(last_line(o.out).find(c.last_line), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultScriptTest,
    ::testing::Values(FaultScript{"stalled_pipes.krl", 0, "line: count=5 data=hex:616761696E"},
                      FaultScript{"unplug_while_closing.krl", 0, "after: unplug: ok"},
                      FaultScript{"write_on_closed_port.krl", 0, "line: count=2 data=hex:6F6B"},
                      FaultScript{"slow_stream.krl", 0, "stream: bytes=150 lost=0 corrupt=0"},
                      FaultScript{"unanswered_request.krl", 0, "devices: COM5"},
                      FaultScript{"lying_descriptors.krl", 0, "devices: COM12"}),
    [](const ::testing::TestParamInfo<FaultScript>& script) {
      std::string name = script.param.file;
      name = name.substr(0, name.find('.'));
      std::erase(name, '_');
      return name;
    });

}  // namespace

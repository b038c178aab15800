// Soak runs: scenarios generated from a seed, in which things go wrong at random moments.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// The scenario script of one seed: a serial adapter plugged, its COM port opened and used, with
// faults injected as the fault model at the top of soak_scenario.cpp says.  Every line is a valid
// command whatever happened before it, and the script's expectations are the soak's checks on what
// the port reports (a stream never corrupts a byte; without a fault it loses none).  The same
// seed gives the same script.
std::string soak_scenario(std::uint64_t seed);

}  // namespace app

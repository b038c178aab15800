// "krlbay soak": runs generated fault scenarios, each on a fresh machine in a process of its own.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace app {

inline constexpr std::string_view kSoakUsage = "usage: krlbay soak [--seeds N] [--seed S] [--print]";

// `args` are the words after "soak".  `self` is krlbay itself, which runs each scenario.  Returns
// 0 when every seed passed, 1 at the first that failed (after printing its seed, what went wrong
// and its script), 2 for bad options.
int soak_cli(std::span<const std::string_view> args, const char* self, std::ostream& out, std::ostream& err);

}  // namespace app

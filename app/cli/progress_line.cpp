#include "app/cli/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace app {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(40);
// Back to the start of the line; after the text, clear what is left of a longer one drawn before.
constexpr const char* kToLineStart = "\r";
constexpr const char* kClearToEnd = "\033[K";

}  // namespace

ProgressLine::ProgressLine(std::ostream& terminal, std::uint64_t total) : terminal_(terminal), total_(total) {}

ProgressLine::~ProgressLine() {
  if (!shown_) return;
  draw();
  terminal_ << '\n' << std::flush;
}

void ProgressLine::show(std::uint64_t sent, std::uint64_t received, sim::VTime elapsed) {
  sent_ = sent;
  received_ = received;
  elapsed_ = elapsed;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  shown_ = true;
  draw();
}

void ProgressLine::draw() {
  const double seconds = static_cast<double>(elapsed_) / sim::kTicksPerSecond;
  // Rounded down: 100% only once everything is there.
  const std::uint64_t percent = total_ > 0 ? std::min(received_, total_) * 100 / total_ : 100;
  char text[160];
  std::snprintf(text, sizeof(text), "   sent %llu, received %llu of %llu bytes (%llu%%), %.2f s of virtual time, %.0f bytes/s",
                static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(received_),
                static_cast<unsigned long long>(total_), static_cast<unsigned long long>(percent), seconds,
                seconds > 0 ? static_cast<double>(received_) / seconds : 0.0);
  terminal_ << kToLineStart << text << kClearToEnd << std::flush;
}

}  // namespace app

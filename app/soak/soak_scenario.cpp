#include "app/soak/soak_scenario.h"

#include <array>
#include <string>

#include "platform/sim/splitmix.h"

namespace app {
namespace {

// ---- the fault model --------------------------------------------------------------------------
// One scenario is kSteps steps after the setup (plug, create, open, setup, settings).  Each step is
// drawn by weight from this table: ordinary use of the port, and what can go wrong around it.
enum class Step {
  Write,            // a write of 1 to 300 bytes (never XON or XOFF, as below)
  Read,             // a read, with or without a time-out
  LineSend,         // the far end of the line sends 1 to 200 bytes
  Settings,         // another baud rate
  Stream,           // 200 to 4000 bytes each way through the whole stack
  Purge,            // the transmit or the receive queue emptied
  Status,           // queue status, errors, modem status, events
  Sleep,            // 1 to 300 ms of nothing asked
  PipeFault,        // the next 1 to 3 transfers on a pipe stall or fail
  NeverAnswers,     // the next transfer on a pipe, or the next vendor request, never answers
  LateCompletion,   // what was held back is answered after all
  UnplugReplug,     // the adapter goes (now, or in the middle of the next step) and comes back
  CloseOpen,        // the port is closed and opened again, with a new setup
};

struct Weighted {
  Step step;
  unsigned weight;
};

constexpr std::array kFaultModel{
    Weighted{Step::Write, 18},        Weighted{Step::Read, 14},         Weighted{Step::LineSend, 10},
    Weighted{Step::Settings, 6},      Weighted{Step::Stream, 5},        Weighted{Step::Purge, 5},
    Weighted{Step::Status, 8},        Weighted{Step::Sleep, 8},         Weighted{Step::PipeFault, 7},
    Weighted{Step::NeverAnswers, 3},  Weighted{Step::LateCompletion, 4}, Weighted{Step::UnplugReplug, 4},
    Weighted{Step::CloseOpen, 4},
};
constexpr unsigned kSteps = 24;
constexpr std::array kBauds{300u, 1200u, 9600u, 19200u, 57600u, 115200u};
constexpr std::array kPipes{"in", "out", "int"};
constexpr std::array kFailures{"stall", "error"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::string run() {
    line("# soak scenario");
    plug_and_open();
    for (unsigned i = 0; i < kSteps; ++i) step(draw_step());
    return std::move(script_);
  }

 private:
  std::uint64_t below(std::uint64_t n) { return random_.next() % n; }
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }
  void line(const std::string& text) { script_ += text + "\n"; }
  // N bytes of data, none of them XON or XOFF: those are the line's flow control, and a stray
  // XOFF would hold the line until the next XON, which is not a fault of the system.
  std::string data(std::uint64_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "hex:";
    while (n > 0) {
      const auto byte = static_cast<std::uint8_t>(random_.next());
      if (byte == 0x11 || byte == 0x13) continue;
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
      --n;
    }
    return text;
  }

  Step draw_step() {
    unsigned total = 0;
    for (const Weighted& w : kFaultModel) total += w.weight;
    auto pick = static_cast<unsigned>(below(total));
    for (const Weighted& w : kFaultModel) {
      if (pick < w.weight) return w.step;
      pick -= w.weight;
    }
    return Step::Sleep;
  }

  void plug_and_open() {
    line("plug serial as=s1 portnumber=5");
    line("createport COM5 => createport: ok");
    line("open COM5 => open: ok");
    line("setup rx=" + std::to_string(between(1, 4) * 1024));
    line("setcommstate baud=" + std::to_string(kBauds[below(kBauds.size())]) + " => setcommstate: 1");
    faulted_ = false;
  }

  void step(Step s) {
    switch (s) {
      case Step::Write: line("write " + data(between(1, 300))); break;
      case Step::Read:
        if (below(2) == 0) line("timeouts readconst=" + std::to_string(between(0, 200)));
        line("read " + std::to_string(between(1, 400)));
        break;
      case Step::LineSend: line("line s1 send " + data(between(1, 200))); break;
      // Only the rate changes: the stream's bytes need eight data bits, and the line's scripted peer
      // frames at the adapter's settings.
      case Step::Settings: line("setcommstate baud=" + std::to_string(kBauds[below(kBauds.size())])); break;
      case Step::Stream:
        line("stream s1 bytes=" + std::to_string(between(200, 4000)) +
             (faulted_ ? " => corrupt=0" : " => lost=0 corrupt=0"));
        break;
      case Step::Purge: line("purge " + std::to_string(below(2))); break;
      case Step::Status: {
        static constexpr std::array kQueries{"queuestatus", "clearerror", "geterror", "modemstatus", "events"};
        line(kQueries[below(kQueries.size())]);
        break;
      }
      case Step::Sleep: line("sleep " + std::to_string(between(1, 300)) + "ms"); break;
      case Step::PipeFault:
        line(std::string("adapter s1 fail ") + kPipes[below(kPipes.size())] + " status=" +
             kFailures[below(kFailures.size())] + " count=" + std::to_string(between(1, 3)));
        faulted_ = true;
        break;
      case Step::NeverAnswers:
        // A request that never answers holds the command that made it until a late completion,
        // an unplug or the end: only the pipes' pumps, which nobody waits for, are held here.
        line(std::string("adapter s1 fail ") + kPipes[below(kPipes.size())] + " status=never count=1");
        faulted_ = true;
        break;
      case Step::LateCompletion:
        line(std::string("adapter s1 fail ") + kPipes[below(kPipes.size())] + " count=0");
        break;
      case Step::UnplugReplug:
        if (below(2) == 0) {
          line("after " + std::to_string(between(0, 20)) + "ms unplug s1");
          line(below(2) == 0 ? "write " + data(between(1, 300)) : "sleep 1ms");
          line("sleep 50ms");
        } else {
          line("unplug s1");
        }
        faulted_ = true;
        // A port whose adapter went cannot close: it goes with the port object.
        line("deleteall");
        plug_and_open();
        faulted_ = true;
        break;
      case Step::CloseOpen:
        line("close");
        line("open COM5");
        line("setup rx=" + std::to_string(between(1, 4) * 1024));
        line("setcommstate baud=" + std::to_string(kBauds[below(kBauds.size())]));
        break;
    }
  }

  sim::SplitMix64 random_;
  std::string script_;
  bool faulted_ = false;  // a fault was injected: a stream may lose bytes, never corrupt them
};

}  // namespace

std::string soak_scenario(std::uint64_t seed) { return Generator(seed).run(); }

}  // namespace app

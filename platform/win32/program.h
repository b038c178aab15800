// A user-mode program on the simulated PC: its simulated threads on the virtual clock, each
// thread's last error, its handle table, and the ledger of everything it holds.
//
// Every Win32 call finds its program through the calling simulated thread (Program::current()).
// A thread belongs to a program when the program started it (start_thread) or while an Attach
// binds it (a test's thread, the script runner's command threads).  Its Win32 thread id is its
// simulated thread's, unless the Attach names one: successive simulated threads that carry out
// one program thread's calls (a script's commands, each on a thread of its own) share it, and
// with it the last error and the requests CancelIo cancels.
//
// How a new kind of resource joins the accounting, in its own files:
//   - a kernel-object handle (HANDLE): derive from HandleObject (handle_table.h) and insert it
//     into handles(); the table counts and closes it;
//   - anything else a program holds (registry keys, local blocks, modules ...): keep the records
//     in a ProgramPart of your own, reached with part<YourPart>(), count each one in ledger()
//     with opened()/closed(), and give back what is left in the part's release().
// When the program ends, whatever the ledger still counts is reported to the verifier (a
// "program leak", one report per kind), then handles are closed and parts released.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/sim/scheduler.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/ledger.h"

namespace kernel {
class Kernel;
enum class Check;
}
namespace vcomm {
class SerialStack;
}

namespace win32 {

struct Desktop;

// What of the machine a program reaches through the Win32 calls.
struct SystemServices {
  kernel::Kernel* kernel = nullptr;
  vcomm::SerialStack* serial_stack = nullptr;  // null on a machine without the serial stack
  // What GetTickCount reads at virtual time 0: a machine may start it anywhere (near its wrap, to
  // try programs that compare tick counts).  The desktop's setting (SystemSettings) is added:
  // a machine's programs leave this 0 and follow the machine's.
  DWORD tick_count_at_boot = 0;
  Desktop* desktop = nullptr;  // registry, drives, user and shell (desktop.h); null without them
};

class Program;

// Per-program state of one kind of resource (see the header comment).
class ProgramPart {
 public:
  virtual ~ProgramPart() = default;
  // The program ends: give back what is still held (its leaks are reported already).
  virtual void release() {}
};

class Program {
 public:
  Program(std::string name, SystemServices services);
  // Ends the program unless end() did; outside simulated code it runs the end on a simulated
  // thread of its own.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The program of the calling simulated thread; aborts with a clear message when the thread
  // belongs to none (a Win32 call from outside any program is a fault of the caller's set-up).
  static Program& current();
  static Program* of_thread(sim::ThreadId thread);

  const std::string& name() const { return name_; }
  const SystemServices& services() const { return services_; }
  HandleTable& handles() { return handles_; }
  Ledger& ledger() { return ledger_; }

  // The program's part of kind P, made with P(Program&) on first use.
  template <class P>
  P& part() {
    auto it = parts_.find(typeid(P));
    if (it == parts_.end()) {
      it = parts_.emplace(typeid(P), std::make_unique<P>(*this)).first;
      part_order_.push_back(it->second.get());
    }
    return static_cast<P&>(*it->second);
  }

  // Starts a simulated thread of this program.
  sim::ThreadId start_thread(std::string name, std::function<void()> body);
  // Binds the calling simulated thread to the program while it lives, as Win32 thread
  // `thread_id` (0: the simulated thread's own id).
  class Attach {
   public:
    explicit Attach(Program& program, DWORD thread_id = 0);
    ~Attach();
    Attach(const Attach&) = delete;
    Attach& operator=(const Attach&) = delete;

   private:
    sim::ThreadId thread_;
    std::optional<std::pair<Program*, DWORD>> previous_;
  };

  // The calling thread's Win32 thread id.
  static DWORD current_thread_id();
  // The calling thread's last error.
  DWORD last_error() const;
  void set_last_error(DWORD error);
  // The status the calling thread's last device request ended with (STATUS_PENDING while it
  // runs), or the status an open failed with: what the system keeps beside the last error.
  NTSTATUS last_status() const;
  void set_last_status(NTSTATUS status);

  // Reports a fault of the program's to the machine's verifier; on a machine without a kernel
  // (no verifier to tell) the fault is written to standard error and the process ends.
  void report(kernel::Check check, std::string text) const;

  // The program ends (on a simulated thread): leaks reported, then handles closed and parts
  // released.  Further calls do nothing.
  void end();
  bool ended() const { return ended_; }

 private:
  std::string name_;
  SystemServices services_;
  Ledger ledger_;
  HandleTable handles_{ledger_};
  std::unordered_map<std::type_index, std::unique_ptr<ProgramPart>> parts_;
  std::vector<ProgramPart*> part_order_;
  std::unordered_map<DWORD, DWORD> last_errors_;
  std::unordered_map<DWORD, NTSTATUS> last_statuses_;
  bool ended_ = false;
};

}  // namespace win32

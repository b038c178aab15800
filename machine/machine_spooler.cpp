// The machine's print spooler: a program that starts once the drivers are loaded, so that the
// monitors it loads find their devices, and goes before anything it uses.
#include "machine/machine_impl.h"

namespace machine {
namespace {

constexpr sim::VTime kStartLimit = sim::seconds(60);

}  // namespace

void Machine::Impl::start_spooler() {
  spooler = std::make_unique<spooler::Spooler>(
      win32::SystemServices{.kernel = kernel.get(), .serial_stack = serial_stack.get(), .desktop = desktop.get()});
  if (!scheduler->run_thread("start spooler", [this] { spooler->start(); }, scheduler->now() + kStartLimit)) {
    throw std::runtime_error("the print spooler did not start within 60s of virtual time");
  }
}

void Machine::Impl::stop_spooler() {
  if (spooler) spooler->stop();
}

spooler::Spooler& Machine::spooler() {
  if (!impl_->spooler || !impl_->spooler->running()) throw Refused("the print spooler is not running");
  return *impl_->spooler;
}

}  // namespace machine

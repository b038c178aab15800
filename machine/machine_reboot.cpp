// A restart of the machine: everything that runs goes, the registry and the disks stay, and the
// system comes up again with the devices that are plugged in.
#include "machine/machine_impl.h"
#include "machine/system_files.h"
#include "printer_driver/krlptr.h"
#include "serial_driver/krlusb.h"

namespace machine {

void Machine::reboot() {
  Impl& m = *impl_;
  sim::Scheduler& s = *m.scheduler;
  s.run_thread("restart", [&m] {
    m.stop_spooler();
    if (m.port_host) m.port_host->shut_down();
    // The hardware stays plugged in; the system lets go of it.
    for (const auto& adapter : m.serial) m.detach(*adapter, *adapter->device);
    for (const auto& bridge : m.bridges) m.detach(*bridge, *bridge->device);
    m.kernel->unload_driver(m.krlusb);
    m.kernel->unload_driver(m.krlptr);
  }, s.now() + sim::seconds(600));
  m.registry_saver->save_now();

  m.rebuild_driver_database();
  write_system_files(*m.drives);
  // The programs that load a library after the restart get it in its load-time state.
  m.desktop->libraries_loaded.clear();
  krlusb::KRLUSB_ResetImage();
  krlptr::KRLPTR_ResetImage();
  s.run_thread("boot", [&m] {
    m.krlusb = m.kernel->load_driver("KRLUSB", krlusb::DriverEntry);
    m.krlptr = m.kernel->load_driver("KRLPTR", krlptr::DriverEntry);
  }, s.now() + sim::seconds(10));
  if (m.krlusb == nullptr) throw std::runtime_error("the serial driver did not load after the restart");
  if (m.krlptr == nullptr) throw std::runtime_error("the printer-port driver did not load after the restart");
  m.wire_port_host();
  s.run_thread("start devices", [&m] {
    for (const auto& adapter : m.serial) {
      if (m.connect(*adapter)) m.start(*adapter, std::nullopt);
    }
    for (const auto& bridge : m.bridges) {
      if (m.connect(*bridge)) m.start(*bridge);
    }
    m.number_waiting_adapters();
  }, s.now() + sim::seconds(600));
  m.start_spooler();
}

}  // namespace machine

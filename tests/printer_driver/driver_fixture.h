// A PC with the USB bus driver and the printer-port driver loaded, bridges to plug, and the
// requests a program makes on a printer device: open, read, write, I/O control, close.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/usb/bus_driver.h"
#include "printer_driver/krlptr.h"
#include "tests/printer_driver/fake_bridge.h"

namespace krlptr_test {

constexpr ULONG ioctl_code(ULONG function) { return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS); }

// One request a test started on an open handle and waits for later.
struct Request {
  PIRP irp = nullptr;
  KEVENT done;
  MDL mdl{};
  std::vector<std::uint8_t> buffer;
  NTSTATUS returned = STATUS_SUCCESS;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  bool finished = false;
};

class PrinterDriverTest : public ::testing::Test {
 protected:
  PrinterDriverTest();
  ~PrinterDriverTest() override;

  // Runs `body` on a simulated thread and fails the test when it does not end.
  void on_thread(const std::function<void()>& body);
  // Plugs a new bridge in; returns its index.  `prepare` may change it before it is plugged.
  std::size_t plug(const std::function<void(FakeBridge&)>& prepare = {});
  void unplug(std::size_t index);
  NTSTATUS pnp(std::size_t index, UCHAR minor);
  NTSTATUS power(std::size_t index, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);

  FakeBridge& bridge(std::size_t index) { return *bridges_[index]; }
  PDEVICE_OBJECT pdo(std::size_t index) const { return pdos_[index]; }
  // The driver's object for the bridge: the one attached above the bus driver's object.
  PDEVICE_OBJECT fdo(std::size_t index) const { return pdos_[index]->AttachedDevice; }
  krlptr::PTNQUSB_DEVICE_EXTENSION ext(std::size_t index) const { return krlptr::TNQUSB_Extension(fdo(index)); }

  // Open, one buffered request, close, by the DOS name ("KRLLPT1").
  kernel::IoResult ioctl(const std::string& name, ULONG code, const std::vector<std::uint8_t>& input,
                         ULONG output_length);

  // Requests on a handle kept open (call on a simulated thread).
  PFILE_OBJECT open(const std::string& name, NTSTATUS* status = nullptr);
  NTSTATUS close(PFILE_OBJECT file);
  void start_read(PFILE_OBJECT file, Request& request, ULONG length);
  void start_write(PFILE_OBJECT file, Request& request, const std::vector<std::uint8_t>& bytes);
  void start_ioctl(PFILE_OBJECT file, Request& request, ULONG code, const std::vector<std::uint8_t>& input,
                   ULONG output_length);
  // Waits for the request and frees it; the status and Information are in the record.
  void wait(Request& request);
  // Like ioctl() but on a handle kept open.
  kernel::IoResult ioctl_on(PFILE_OBJECT file, ULONG code, const std::vector<std::uint8_t>& input,
                            ULONG output_length);

  // Lets virtual time pass on the calling simulated thread.
  static void sleep_ms(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }

  sim::Scheduler s_{1};
  kernel::Kernel k_{s_};
  usb::HostController hc_{s_};
  std::unique_ptr<usb::BusDriver> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::vector<std::unique_ptr<FakeBridge>> bridges_;
  std::vector<PDEVICE_OBJECT> pdos_;
  std::vector<std::unique_ptr<FILE_OBJECT>> files_;

 private:
  void start(PFILE_OBJECT file, Request& request, UCHAR major);
};

std::vector<std::uint8_t> bytes_of(const std::string& text);
std::uint32_t read_le32(const std::vector<std::uint8_t>& bytes, std::size_t at = 0);

}  // namespace krlptr_test

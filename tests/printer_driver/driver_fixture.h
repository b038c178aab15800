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

// The driver's I/O-control codes the tests use by name.
inline constexpr ULONG kSetCurrentInterface = ioctl_code(0x000);
inline constexpr ULONG kGetDeviceID = ioctl_code(0x001);
inline constexpr ULONG kGetDeviceDescriptor = ioctl_code(0x002);
inline constexpr ULONG kGetConfigurationDescriptor = ioctl_code(0x003);
inline constexpr ULONG kGetDeviceInstances = ioctl_code(0x004);
inline constexpr ULONG kGetPortStatus = ioctl_code(0x005);
inline constexpr ULONG kRead1284Register = ioctl_code(0x006);
inline constexpr ULONG kSoftReset = ioctl_code(0x008);
inline constexpr ULONG kWrite1284Register = ioctl_code(0x009);
inline constexpr ULONG kGetInterfaceInformation = ioctl_code(0x00A);
inline constexpr ULONG kReadInterruptPipe = ioctl_code(0x00B);
inline constexpr ULONG kResetPipe = ioctl_code(0x00C);
inline constexpr ULONG k1284SetMode = ioctl_code(0x00D);
inline constexpr ULONG k1284Terminate = ioctl_code(0x00E);
inline constexpr ULONG k1284FwdToRev = ioctl_code(0x00F);
inline constexpr ULONG k1284RevToFwd = ioctl_code(0x010);
inline constexpr ULONG k1284SetChannel = ioctl_code(0x013);
inline constexpr ULONG kIssueCmd = ioctl_code(0x014);
inline constexpr ULONG kCancelPipe = ioctl_code(0x015);
inline constexpr ULONG kAbortPipe = ioctl_code(0x016);
inline constexpr ULONG kGetCurrentInterface = ioctl_code(0x017);
inline constexpr ULONG kGetInternalDeviceID = ioctl_code(0x018);
inline constexpr ULONG kGetAdvDeviceInstances = ioctl_code(0x501);
inline constexpr ULONG kGetVersion = ioctl_code(0x503);
inline constexpr ULONG kGetDeviceType = ioctl_code(0x505);
inline constexpr ULONG kGetStringDescriptor = ioctl_code(0x508);
inline constexpr ULONG kGetInternalDeviceDescriptor = ioctl_code(0x509);
inline constexpr ULONG kGetInternalConfigurationDescriptor = ioctl_code(0x50A);
inline constexpr ULONG kGetDeviceIDClass = ioctl_code(0x601);
inline constexpr ULONG kGet1284Register = ioctl_code(0x701);
inline constexpr ULONG kSet1284Register = ioctl_code(0x702);
inline constexpr ULONG kGetSeqStatus = ioctl_code(0x703);
inline constexpr ULONG kSeqLoad = ioctl_code(0x704);
inline constexpr ULONG kSeqAbort = ioctl_code(0x705);
inline constexpr ULONG kLoadEEPROM = ioctl_code(0x706);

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

// Lets virtual time pass on the calling simulated thread.
void sleep_ms(LONGLONG milliseconds);

class PrinterDriverTest : public ::testing::Test {
 public:
  PrinterDriverTest();
  ~PrinterDriverTest() override;

  // Runs `body` on a simulated thread and fails the test when it does not end.
  void on_thread(const std::function<void()>& body);
  // Plugs a new bridge in; returns its index.  `prepare` may change it before it is plugged.
  std::size_t plug(const std::function<void(FakeBridge&)>& prepare = {});
  // Plugs a device the test owns (a real bridge model); it must outlive its time on the bus.
  std::size_t plug_device(usb::Device& device);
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


  sim::Scheduler s_{1};
  kernel::Kernel k_{s_};
  usb::HostController hc_{s_};
  std::unique_ptr<usb::BusDriver> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::vector<std::unique_ptr<FakeBridge>> bridges_;  // null for devices the test owns
  std::vector<usb::Device*> devices_;
  std::vector<PDEVICE_OBJECT> pdos_;
  std::vector<std::unique_ptr<FILE_OBJECT>> files_;

 private:
  void start(PFILE_OBJECT file, Request& request, UCHAR major);
};

std::vector<std::uint8_t> bytes_of(const std::string& text);
std::uint32_t read_le32(const std::vector<std::uint8_t>& bytes, std::size_t at = 0);

}  // namespace krlptr_test

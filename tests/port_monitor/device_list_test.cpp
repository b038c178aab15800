// The device list as the control device hands it over is read within its bounds: no more records
// than the bytes hold, names only with their terminator, empty names skipped.  A stand-in control
// device answers in place of the driver's.
#include <cstring>

#include "tests/port_monitor/monitor_fixture.h"

namespace monitor_test {
namespace {

constexpr ULONG kDeviceList = 0x221404;
constexpr ULONG kRecord = 136;
constexpr ULONG kHeader = 8;

// Three whole records and the start of a fourth, under a header that claims six.
std::vector<BYTE> lying_list() {
  std::vector<BYTE> list(kHeader + 3 * kRecord + 50, 0);
  const ULONG claimed[2] = {6, static_cast<ULONG>(list.size())};
  std::memcpy(list.data(), claimed, sizeof(claimed));
  const auto name_at = [&](ULONG record) { return list.data() + kHeader + record * kRecord + 8; };
  std::memcpy(name_at(0), "KRLLPT7", 8);
  std::memset(name_at(1), 'A', 64);  // no terminator within the name's 64 bytes
  std::memcpy(name_at(3), "KRLLPT8", 8);  // in the cut-off record
  return list;
}

NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS open_or_close(PDEVICE_OBJECT, PIRP irp) { return complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS control(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != kDeviceList) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  const std::vector<BYTE> list = lying_list();
  auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (stack->Parameters.DeviceIoControl.InputBufferLength == 0) {
    const auto size = static_cast<ULONG>(list.size());
    std::memcpy(buffer, &size, sizeof(size));
    return complete(irp, STATUS_SUCCESS, sizeof(size));
  }
  std::memcpy(buffer, list.data(), std::min<std::size_t>(out, list.size()));
  return complete(irp, STATUS_SUCCESS, list.size());
}

// Points the control device's DOS name at `target`.
void relink(const char16_t* target) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\KRLLPT");
  IoDeleteSymbolicLink(&link);
  if (target == nullptr) return;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, target);
  IoCreateSymbolicLink(&link, &name);
}

void unload(PDRIVER_OBJECT driver) {
  relink(nullptr);
  while (driver->DeviceObject != nullptr) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = &open_or_close;
  driver->MajorFunction[IRP_MJ_CLEANUP] = &open_or_close;
  driver->MajorFunction[IRP_MJ_CLOSE] = &open_or_close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &control;
  driver->DriverUnload = &unload;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\LyingList");
  PDEVICE_OBJECT device = nullptr;
  const NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  relink(u"\\Device\\LyingList");
  return STATUS_SUCCESS;
}

TEST_F(MonitorTest, TheDeviceListIsReadWithinItsBounds) {
  PDRIVER_OBJECT driver = nullptr;
  ASSERT_TRUE(machine_.run("load", [&] { driver = machine_.kernel().load_driver("LYINGLIST", &entry); }));
  ASSERT_NE(driver, nullptr);
  load();
  EXPECT_EQ(entries(), (std::vector<PortEntry>{{"KRLLPT7", kMonitorName, "USB Port", 3, 0}}));
  ASSERT_TRUE(machine_.run("unload", [&] {
    machine_.kernel().unload_driver(driver);
    machine_.kernel().call_into(machine_.printer_driver(), [] { relink(u"\\Device\\KRLLPT"); });
  }));
}

}  // namespace
}  // namespace monitor_test

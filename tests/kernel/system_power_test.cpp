// A system sleep and wake across every device stack, and what a driver leaves behind at unload.
#include <string>
#include <vector>

#include "tests/kernel/kernel_fixture.h"

namespace {

using Trace = std::vector<std::string>;

// PWR: stacks of two device objects of its own; the top one answers power requests.  It brings
// its device to D0 on a wake as a function driver does: it holds the system request, asks for a
// device request with PoRequestPowerIrp and completes the system request from that one's
// completion.
struct PwrExtension {
  char name;
  bool refuses_sleep;
  // Holds the system set-working request while the device's own D0 request is under way.
  // device_powered takes it out, leaving null, and completes it.
  PIRP held_system_request;
};
// The trace is shared by every PWR stack and cleared in SetUp, so tests compare one ordered log
// across all the stacks.
Trace g_trace;

// PoStartNextPowerIrp comes before the completion so the device can receive its next power
// request. The status is returned so dispatch can pass it straight back.
NTSTATUS complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  PoStartNextPowerIrp(irp);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Completion callback of the D0 request sent by pwr_power. It completes the held system request
// with the D0 request's own status, so a failed D0 fails that stack's wake.
void device_powered(PDEVICE_OBJECT device, UCHAR, POWER_STATE, PVOID, PIO_STATUS_BLOCK status) {
  auto* ext = static_cast<PwrExtension*>(device->DeviceExtension);
  g_trace.push_back(std::string(1, ext->name) + " D0 done");
  complete(std::exchange(ext->held_system_request, nullptr), status->Status);
}

NTSTATUS pwr_power(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<PwrExtension*>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const bool system = stack->Parameters.Power.Type == SystemPowerState;
  // The enum values are shifted down by one to print S and D numbers: PowerSystemSleeping3 prints
  // as S3, PowerSystemWorking as S0 and PowerDeviceD0 as D0.
  const int state = system ? stack->Parameters.Power.State.SystemState - 1 : stack->Parameters.Power.State.DeviceState - 1;
  const std::string what = std::string(stack->MinorFunction == IRP_MN_QUERY_POWER ? "query " : "set ") +
                           (system ? "S" : "D") + std::to_string(state);
  g_trace.push_back(std::string(1, ext->name) + " " + what);
  // A refusing stack fails only queries, and it traces before refusing, so a test can see which
  // stack said no.
  if (stack->MinorFunction == IRP_MN_QUERY_POWER && ext->refuses_sleep) return complete(irp, STATUS_UNSUCCESSFUL);
  // Only a system set to working is held. The wake test expects each stack's set D0 and D0 done
  // before the next stack's S0, so the kernel waits for this pended request.
  if (system && stack->MinorFunction == IRP_MN_SET_POWER &&
      stack->Parameters.Power.State.SystemState == PowerSystemWorking) {
    // The IRP is marked pending before it is stored and the D0 request sent, since device_powered
    // may complete it before this dispatch returns.
    IoMarkIrpPending(irp);
    ext->held_system_request = irp;
    POWER_STATE d0{};
    d0.DeviceState = PowerDeviceD0;
    // The D0 request goes to this top device, so it comes back through pwr_power as set D0 before
    // device_powered runs.
    PoRequestPowerIrp(device, IRP_MN_SET_POWER, d0, &device_powered, nullptr, nullptr);
    return STATUS_PENDING;
  }
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS pwr_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Only power requests are dispatched; these stacks never take part in PnP.
  driver->MajorFunction[IRP_MJ_POWER] = &pwr_power;
  return STATUS_SUCCESS;
}

// Builds an unnamed two-object stack: only the top object, attached over the bottom one, carries a
// PwrExtension and answers power requests.
PwrExtension* add_stack(PDRIVER_OBJECT driver, char name) {
  PDEVICE_OBJECT bottom = nullptr;
  PDEVICE_OBJECT top = nullptr;
  IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &bottom);
  IoCreateDevice(driver, sizeof(PwrExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &top);
  IoAttachDeviceToDeviceStack(top, bottom);
  auto* ext = static_cast<PwrExtension*>(top->DeviceExtension);
  *ext = PwrExtension{name, false, nullptr};
  return ext;
}

class SystemPowerTest : public KernelTest {
 protected:
  std::vector<PwrExtension*> stacks;
  void SetUp() override {
    g_trace.clear();
    run([&] {
      PDRIVER_OBJECT driver = k.load_driver("PWR", &pwr_entry);
      // The stacks are made in the order A, B, C, which the expected traces follow.
      for (char name : {'A', 'B', 'C'}) stacks.push_back(add_stack(driver, name));
    });
  }
};

// Every stack is queried before any stack is set.
TEST_F(SystemPowerTest, EveryStackIsAskedFirstThenSetToS3) {
  NTSTATUS status = STATUS_PENDING;
  run([&] { status = k.sleep_system(); });
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(g_trace, (Trace{"A query S3", "B query S3", "C query S3", "A set S3", "B set S3", "C set S3"}));
}

// B refuses first, so C is never queried, no stack is set, and the sleep fails with B's status.
TEST_F(SystemPowerTest, TheFirstRefusalStopsTheSleepBeforeAnythingIsSet) {
  stacks[1]->refuses_sleep = true;
  stacks[2]->refuses_sleep = true;
  NTSTATUS status = STATUS_PENDING;
  run([&] { status = k.sleep_system(); });
  EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(g_trace, (Trace{"A query S3", "B query S3"}));
}

TEST_F(SystemPowerTest, AWakeSetsWorkingAndWaitsForEachDevicesD0) {
  NTSTATUS status = STATUS_PENDING;
  run([&] {
    k.sleep_system();
    // The sleep's entries are cleared so only the wake's requests are compared.
    g_trace.clear();
    status = k.wake_system();
  });
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(g_trace, (Trace{"A set S0", "A set D0", "A D0 done", "B set S0", "B set D0", "B D0 done", "C set S0",
                            "C set D0", "C D0 done"}));
}

// LEAKY: its unload routine forgets its device objects and its DOS name.
NTSTATUS leaky_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // This unload routine does nothing, so both device objects and the symbolic link remain after
  // unload.
  driver->DriverUnload = [](PDRIVER_OBJECT) {};
  UNICODE_STRING name;
  UNICODE_STRING link;
  RtlInitUnicodeString(&name, u"\\Device\\Leaky");
  RtlInitUnicodeString(&link, u"\\DosDevices\\LEAKY");
  PDEVICE_OBJECT device = nullptr;
  IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  return IoCreateSymbolicLink(&link, &name);
}

TEST_F(KernelTest, UnloadReportsTheDeviceObjectsAndLinksADriverLeavesBehind) {
  // In Record mode the violations are collected in verifier().violations() for the test to read.
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  run([&] { k.unload_driver(k.load_driver("LEAKY", &leaky_entry)); });
  std::vector<std::string> reports;
  for (const auto& v : k.verifier().violations()) {
    EXPECT_EQ(v.check, kernel::Check::UnloadLeftovers);
    reports.push_back(v.text);
  }
  // The expected order is both devices, named first, then the link.
  EXPECT_EQ(reports, (std::vector<std::string>{"device object \\Device\\Leaky left at unload of LEAKY",
                                               "device object (unnamed) left at unload of LEAKY",
                                               "symbolic link \\DosDevices\\LEAKY left at unload of LEAKY"}));
}

TEST_F(KernelTest, ADriverThatCleansUpUnloadsQuietly) {
  plug();
  run([&] {
    // Removal runs UPPER's remove path, which deletes its link and device; LOWER's unload then
    // deletes the PDO.
    k.pnp().remove(pdo, false);
    k.unload_driver(upper);
    k.unload_driver(lower);
  });
  EXPECT_TRUE(k.verifier().violations().empty());
}

}  // namespace

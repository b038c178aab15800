/*
 * Builds a simulated PC for the printer-port driver: the constructor loads the USB bus driver and
 * KRLPTR on a simulated thread, and plug hands each new bridge to the bus and to Plug and Play.
 * Plugged devices are kept by index in parallel vectors of bridges, devices and physical device
 * objects, so bridge(i), pdo(i) and ext(i) refer to the same device. Driver calls run on a
 * simulated thread, which on_thread provides; per-handle requests build their IRPs in start, are
 * sent by start_read, start_write or start_ioctl, and are collected by wait, which frees the IRP.
 */
#include "tests/printer_driver/driver_fixture.h"

#include <cstring>

namespace krlptr_test {
namespace {

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here and leaves the IRP to the test,
// which reads its status and frees it in wait after this event is set.
NTSTATUS signal_done(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Follows the \DosDevices link to its device; a missing link or an unknown target gives null.
PDEVICE_OBJECT device_of(const std::string& name) {
  kernel::Kernel& k = kernel::Kernel::current();
  const auto target = k.symbolic_link_target("\\DosDevices\\" + name);
  return target ? k.find_device(*target) : nullptr;
}

}  // namespace

// The driver image is reset before the driver is loaded again for this test.
PrinterDriverTest::PrinterDriverTest() {
  krlptr::KRLPTR_ResetImage();
  on_thread([this] {
    bus_ = std::make_unique<usb::BusDriver>(k_, hc_);
    driver_ = k_.load_driver("KRLPTR", krlptr::DriverEntry);
  });
}

// Devices are removed before the driver is unloaded, and the bus driver is freed only after the
// simulated thread has ended.
PrinterDriverTest::~PrinterDriverTest() {
  on_thread([this] {
    for (std::size_t i = 0; i < pdos_.size(); ++i) {
      // Null entries were already unplugged by the test.
      if (pdos_[i] != nullptr) unplug(i);
    }
    if (driver_ != nullptr) k_.unload_driver(driver_);
  });
  bus_.reset();
}

void PrinterDriverTest::on_thread(const std::function<void()>& body) {
  // Gives the thread 600 simulated seconds; if it is still blocked, the assertion fails the test
  // but returns only from this method.
  ASSERT_TRUE(s_.run_thread("test", body, s_.now() + sim::seconds(600))) << "test thread still blocked";
}

std::size_t PrinterDriverTest::plug(const std::function<void(FakeBridge&)>& prepare) {
  auto bridge = std::make_unique<FakeBridge>();
  // prepare runs before plugging, so the driver's start already sees its changes.
  if (prepare) prepare(*bridge);
  const std::size_t index = plug_device(*bridge);
  // plug_device left a null slot at this index for the bridge.
  bridges_[index] = std::move(bridge);
  return index;
}

std::size_t PrinterDriverTest::plug_device(usb::Device& device) {
  // All three vectors grow before the thread runs, so the index is valid inside it; the device's
  // object is filled in there.
  bridges_.emplace_back();
  devices_.push_back(&device);
  pdos_.push_back(nullptr);
  const std::size_t index = devices_.size() - 1;
  on_thread([&] {
    pdos_[index] = bus_->plug(device);
    k_.pnp().add_and_start(pdos_[index], driver_);
  });
  return index;
}

// May run on the test's thread already.
void PrinterDriverTest::unplug(std::size_t index) {
  // The bus forgets the device before Plug and Play removes its object; nulling the slot keeps the
  // destructor from unplugging it twice.
  auto body = [this, index] {
    bus_->unplug(*devices_[index]);
    k_.pnp().remove(pdos_[index], true);
    pdos_[index] = nullptr;
  };
  // When already on a simulated thread, as from the destructor, the body runs in place.
  if (s_.current_thread() != sim::kNoThread) {
    body();
  } else {
    on_thread(body);
  }
}

NTSTATUS PrinterDriverTest::pnp(std::size_t index, UCHAR minor) {
  // STATUS_PENDING stays when the thread does not end.
  NTSTATUS status = STATUS_PENDING;
  on_thread([&] { status = k_.pnp().send(pdos_[index], minor); });
  return status;
}

NTSTATUS PrinterDriverTest::power(std::size_t index, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state) {
  NTSTATUS status = STATUS_PENDING;
  on_thread([&] { status = k_.pnp().send_power(pdos_[index], minor, type, state); });
  return status;
}

kernel::IoResult PrinterDriverTest::ioctl(const std::string& name, ULONG code, const std::vector<std::uint8_t>& input,
                                          ULONG output_length) {
  kernel::IoResult result;
  // Opening, the request and closing are left to the kernel's device_io_control on the DOS name.
  on_thread([&] { result = k_.device_io_control("\\DosDevices\\" + name, code, input, output_length); });
  return result;
}

void PrinterDriverTest::start(PFILE_OBJECT file, Request& request, UCHAR major) {
  PDEVICE_OBJECT top = file->DeviceObject;
  KeInitializeEvent(&request.done, NotificationEvent, FALSE);
  // The IRP gets as many stack locations as the top device of the file's stack needs.
  request.irp = IoAllocateIrp(top->StackSize, FALSE);
  // The allocation-failure sweep fails the test's own requests too.
  request.returned = STATUS_INSUFFICIENT_RESOURCES;
  if (request.irp == nullptr) return;
  request.irp->RequestorMode = UserMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request.irp);
  next->MajorFunction = major;
  next->FileObject = file;
  // The completion routine is enabled for success, error and cancel, so the event is set however
  // the IRP completes.
  IoSetCompletionRoutine(request.irp, signal_done, &request.done, TRUE, TRUE, TRUE);
}

PFILE_OBJECT PrinterDriverTest::open(const std::string& name, NTSTATUS* status) {
  PDEVICE_OBJECT device = device_of(name);
  if (device == nullptr) {
    if (status != nullptr) *status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  // The file object stays in files_ for the whole test; unique_ptr keeps its address fixed as the
  // vector grows.
  files_.push_back(std::make_unique<FILE_OBJECT>(FILE_OBJECT{device, nullptr}));
  PFILE_OBJECT file = files_.back().get();
  Request request;
  start(file, request, IRP_MJ_CREATE);
  // Without an IRP the driver is not called, and wait reports STATUS_INSUFFICIENT_RESOURCES.
  if (request.irp != nullptr) request.returned = IofCallDriver(device, request.irp);
  wait(request);
  if (status != nullptr) *status = request.status;
  return NT_SUCCESS(request.status) ? file : nullptr;
}

NTSTATUS PrinterDriverTest::close(PFILE_OBJECT file) {
  Request request;
  start(file, request, IRP_MJ_CLOSE);
  if (request.irp != nullptr) request.returned = IofCallDriver(file->DeviceObject, request.irp);
  wait(request);
  return request.status;
}

void PrinterDriverTest::start_read(PFILE_OBJECT file, Request& request, ULONG length) {
  // Filling with 0xEE makes bytes the driver left untouched visible.
  request.buffer.assign(length, 0xEE);
  start(file, request, IRP_MJ_READ);
  if (request.irp == nullptr) return;
  IoGetNextIrpStackLocation(request.irp)->Parameters.Read.Length = length;
  // A zero-length read gets no MDL, so MdlAddress stays null.
  if (length != 0) {
    request.mdl = MDL{nullptr, request.buffer.data(), length};
    request.irp->MdlAddress = &request.mdl;
  }
  request.returned = IofCallDriver(file->DeviceObject, request.irp);
}

void PrinterDriverTest::start_write(PFILE_OBJECT file, Request& request, const std::vector<std::uint8_t>& bytes) {
  request.buffer = bytes;
  start(file, request, IRP_MJ_WRITE);
  if (request.irp == nullptr) return;
  const auto length = static_cast<ULONG>(bytes.size());
  IoGetNextIrpStackLocation(request.irp)->Parameters.Write.Length = length;
  if (length != 0) {
    request.mdl = MDL{nullptr, request.buffer.data(), length};
    request.irp->MdlAddress = &request.mdl;
  }
  request.returned = IofCallDriver(file->DeviceObject, request.irp);
}

void PrinterDriverTest::start_ioctl(PFILE_OBJECT file, Request& request, ULONG code,
                                    const std::vector<std::uint8_t>& input, ULONG output_length) {
  // Buffered I/O shares one buffer for input and output, sized for the larger: 4 input bytes and
  // 280 output bytes give 280, with the input at its front and 0xEE after it.
  request.buffer.assign(std::max<std::size_t>(input.size(), output_length), 0xEE);
  std::copy(input.begin(), input.end(), request.buffer.begin());
  start(file, request, IRP_MJ_DEVICE_CONTROL);
  if (request.irp == nullptr) return;
  // An empty buffer is passed as null.
  request.irp->AssociatedIrp.SystemBuffer = request.buffer.empty() ? nullptr : request.buffer.data();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request.irp);
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(input.size());
  next->Parameters.DeviceIoControl.OutputBufferLength = output_length;
  request.returned = IofCallDriver(file->DeviceObject, request.irp);
}

void PrinterDriverTest::wait(Request& request) {
  // A request counts as finished once waited for, with or without an IRP.
  request.finished = true;
  if (request.irp == nullptr) {
    // No IRP was allocated, so the status is the one start left, STATUS_INSUFFICIENT_RESOURCES.
    request.status = request.returned;
    return;
  }
  // signal_done sets this event on completion; the IRP is freed only after its status and
  // Information are copied.
  KeWaitForSingleObject(&request.done, Executive, KernelMode, FALSE, nullptr);
  request.status = request.irp->IoStatus.Status;
  request.information = request.irp->IoStatus.Information;
  IoFreeIrp(request.irp);
  request.irp = nullptr;
}

kernel::IoResult PrinterDriverTest::ioctl_on(PFILE_OBJECT file, ULONG code, const std::vector<std::uint8_t>& input,
                                             ULONG output_length) {
  Request request;
  start_ioctl(file, request, code, input, output_length);
  wait(request);
  kernel::IoResult result;
  result.status = request.status;
  result.information = request.information;
  if (NT_SUCCESS(request.status)) {
    // Output is copied only on success and never beyond the requested length, even when
    // Information is larger.
    const std::size_t n = std::min<std::size_t>(request.information, output_length);
    result.output.assign(request.buffer.begin(), request.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return result;
}

void sleep_ms(LONGLONG milliseconds) {
  LARGE_INTEGER interval;
  // A negative value is a relative interval in 100-nanosecond units, so 5 ms gives -50000.
  interval.QuadPart = -milliseconds * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Gives the text's bytes without a terminating zero.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::uint32_t read_le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The bytes are read little-endian, so 8, 0, 0, 0 give 8; at() throws when fewer than four bytes
  // are left.
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

}  // namespace krlptr_test

// Every pool allocation on a bridge's way in, through its requests and out fails once, each on a
// fresh PC: the driver must come through every path without a crash, a hang, a leak or a
// verifier report.
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using V = std::vector<std::uint8_t>;

// A fresh PC outside the test's own fixture.
struct Pc : PrinterDriverTest {
  void TestBody() override {}
};

using Body = std::function<void(Pc&)>;

// Fails each allocation of the body in turn until the body runs through without reaching one.
void sweep(const Body& body) {
  std::uint64_t n = 1;
  for (; n < 1000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    std::vector<std::string> violations;
    bool failure_came = false;
    {
      Pc pc;
      kernel::Verifier& verifier = pc.k_.verifier();
      verifier.set_mode(kernel::Verifier::Mode::Record);
      verifier.set_reporter([&](const kernel::Violation& v) { violations.push_back(v.text); });
      pc.on_thread([&] { verifier.fail_nth_allocation(n); });
      body(pc);
      failure_came = !verifier.failure_pending();
      pc.on_thread([&] { verifier.stop_failing(); });
    }
    EXPECT_EQ(violations, std::vector<std::string>{});
    if (!failure_came) break;
  }
  EXPECT_GT(n, 10U) << "the cycle makes allocations";
  EXPECT_LT(n, 1000U) << "the sweep reached the end of the cycle";
}

TEST(AllocationSweep, PlugStartAndUnplug) {
  sweep([](Pc& pc) {
    pc.plug();
    pc.unplug(0);
  });
}

TEST(AllocationSweep, IoControlRequests) {
  sweep([](Pc& pc) {
    pc.plug();
    const std::pair<ULONG, V> requests[] = {
        {0x004, {}},     {0x501, {0}},  {0x503, {}},  {0x001, {}},  {0x018, {}},  {0x002, {}},   {0x003, {}},
        {0x508, {2}},    {0x509, {}},   {0x50A, {}},  {0x00A, {}},  {0x000, {1}}, {0x000, {2}},  {0x017, {}},
        {0x00C, {0}},    {0x016, {1}},  {0x015, {0}}, {0x005, {}},  {0x008, {}},  {0x006, {0}},  {0x009, {1, 2}},
        {0x701, {0}},    {0x702, {1}},  {0x703, {}},  {0x704, {1, 2, 3}}, {0x705, {}}, {0x706, {1, 2, 3}},
    };
    for (const auto& [function, input] : requests) {
      pc.ioctl(function == 0x004 || function == 0x501 || function == 0x503 ? "KRLLPT" : "KRLLPT1",
               ioctl_code(function), input, 128);
    }
    pc.unplug(0);
  });
}

TEST(AllocationSweep, Transfers) {
  sweep([](Pc& pc) {
    pc.plug();
    pc.bridges_[0]->in_data[0x82] = {1, 2, 3};
    pc.on_thread([&] {
      PFILE_OBJECT file = pc.open("KRLLPT1");
      if (file == nullptr) return;
      Request write;
      pc.start_write(file, write, V(100, 7));
      if (write.irp == nullptr) return;
      pc.wait(write);
      Request read;
      pc.start_read(file, read, 16);
      if (read.irp == nullptr) return;
      pc.wait(read);
      Request interrupt;
      pc.start_ioctl(file, interrupt, ioctl_code(0x00B), {}, 4);
      if (interrupt.irp == nullptr) return;
      pc.bridges_[0]->push_in(0x83, V{1, 2, 3, 4});
      pc.wait(interrupt);
      pc.close(file);
    });
    pc.unplug(0);
  });
}

}  // namespace
}  // namespace krlptr_test

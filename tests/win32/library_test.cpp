// Libraries: where LoadLibraryA looks, load counts and entry-point calls, the load-time state of a
// library's globals, exports, what a program still holds at its end, and LoadStringA in the
// system's code page.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/win32/last_error.h"
#include "platform/win32/library_catalogue.h"
#include "platform/win32/module_api.h"
#include "platform/win32/module_table.h"
#include "tests/win32/desktop_fixture.h"

namespace {

// What the test library's code saw.
struct Seen {
  std::vector<std::string> calls;
  int load_time_states = 0;
  bool refuse_attach = false;
} seen;

BOOL entry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The library is there for its entry point: its own strings load.
  char name[8];
  const bool strings = LoadStringA(instance, 1, name, sizeof name) > 0;
  seen.calls.push_back(std::string(reason == DLL_PROCESS_ATTACH ? "attach"
                                   : reserved == nullptr        ? "detach"
                                                                : "detach at exit") +
                       (strings ? "" : " without its strings"));
  return reason == DLL_PROCESS_ATTACH && seen.refuse_attach ? FALSE : TRUE;
}
void load_time_state() { ++seen.load_time_states; }
int answer() { return 42; }

const LIBRARY_EXPORT kExports[] = {{"Answer", reinterpret_cast<FARPROC>(&answer)}};
const STRING_RESOURCE kStrings[] = {
    {1, "KRLLPT"},
    {256, "Unknown USB Printer"},
    {2304, "不明なUSBﾌﾟﾘﾝﾀ"},
};
const LIBRARY_IMAGE kTestLibrary{"TESTLIB.DLL", entry, load_time_state, kExports, 1, kStrings, 3};

class LibraryTest : public win32_test::DesktopTest {
 protected:
  LibraryTest() {
    seen = Seen{};
    win32::register_library(kTestLibrary);
    win32::register_library(LIBRARY_IMAGE{"NOTHERE.DLL", nullptr, nullptr, nullptr, 0, nullptr, 0});
    put("WINDOWS/SYSTEM/TESTLIB.DLL", "MZ");
    put("WINDOWS/SYSTEM/PLAIN.DLL", "MZ");  // a file with no library of ours behind it
    put("Program Files/BAYMATE/TESTLIB.DLL", "MZ");
  }
};

TEST_F(LibraryTest, APlainNameIsLookedForInTheSystemFolderAndAPathWhereItSays) {
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"TESTLIB.DLL", true},
      {"testlib.dll", true},
      {"TESTLIB", true},  // ".DLL" is understood
      {"C:\\WINDOWS\\SYSTEM\\TESTLIB.DLL", true},
      {"..\\..\\windows\\system\\testlib.dll", true},  // against the current directory
      {"NOTHERE.DLL", false},  // registered, but no file on the drive
      {"PLAIN.DLL", false},    // a file, but no library
      {"C:\\WINDOWS\\TESTLIB.DLL", false},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HMODULE module = LoadLibraryA(c.name);
    EXPECT_EQ(module != nullptr, c.found) << c.name;
    if (module != nullptr) {
      EXPECT_TRUE(FreeLibrary(module));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << c.name;
    }
  }
  // A library in the program's own folder is found by its path, and is the same library.
  HMODULE by_path = LoadLibraryA("TESTLIB.DLL");
  EXPECT_EQ(LoadLibraryA("C:\\Program Files\\BAYMATE\\TESTLIB.DLL"), by_path);
  EXPECT_TRUE(FreeLibrary(by_path));
  EXPECT_TRUE(FreeLibrary(by_path));
}

TEST_F(LibraryTest, LoadsCountUpTheEntryPointSeesOneAttachAndOneDetachAndExportsAreFound) {
  HMODULE first = LoadLibraryA("TESTLIB.DLL");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LoadLibraryA("TESTLIB.DLL"), first);
  EXPECT_EQ(seen.calls, std::vector<std::string>{"attach"});
  EXPECT_EQ(seen.load_time_states, 1);

  auto answer_of = reinterpret_cast<int (*)()>(GetProcAddress(first, "Answer"));
  ASSERT_NE(answer_of, nullptr);
  EXPECT_EQ(answer_of(), 42);
  EXPECT_EQ(GetProcAddress(first, "answer"), nullptr);  // export names are exact
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(first, "Answer"), nullptr);  // loaded once more
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"attach", "detach"}));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(first));

  // Loaded again on the same machine: attached again, but its globals are not reset again.
  HMODULE again = LoadLibraryA("TESTLIB.DLL");
  EXPECT_EQ(again, first);
  EXPECT_EQ(seen.load_time_states, 1);
  FreeLibrary(again);
}

TEST_F(LibraryTest, AnEntryPointThatRefusesTheAttachFailsTheLoadWith1114) {
  seen.refuse_attach = true;
  EXPECT_EQ(LoadLibraryA("TESTLIB.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"attach", "detach"}));
  EXPECT_EQ(GetProcAddress(win32::instance_of(kTestLibrary), "Answer"), nullptr);
}

TEST_F(LibraryTest, EachProgramHoldsItsOwnModuleAndOneStillHeldAtTheEndIsDetachedWithoutALeakReport) {
  kernel::Kernel machine_kernel(scheduler_);
  machine_kernel.verifier().set_mode(kernel::Verifier::Mode::Record);
  HMODULE ours = LoadLibraryA("TESTLIB.DLL");
  {
    win32::Program spooler("SPOOL32.EXE", win32::SystemServices{.kernel = &machine_kernel, .desktop = &desktop_});
    const sim::ThreadId thread = spooler.start_thread("main", [&] {
      EXPECT_EQ(GetProcAddress(ours, "Answer"), nullptr);  // not loaded by this program yet
      EXPECT_EQ(LoadLibraryA("TESTLIB.DLL"), ours);        // the same instance in every program
      spooler.end();
    });
    ASSERT_TRUE(scheduler_.run_while_not([&] { return scheduler_.finished(thread); }, sim::seconds(1)));
  }
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"attach", "attach", "detach at exit"}));
  EXPECT_EQ(seen.load_time_states, 1);  // once for the machine
  EXPECT_TRUE(machine_kernel.verifier().violations().empty());
  EXPECT_NE(GetProcAddress(ours, "Answer"), nullptr);  // still ours

  // Another machine: the library's globals start afresh there.
  {
    registry::Registry other_registry;
    win32::Desktop other_machine(other_registry, drives_);
    win32::Program other("OTHER.EXE", win32::SystemServices{.desktop = &other_machine});
    win32::Program::Attach as_other(other);
    HMODULE there = LoadLibraryA("TESTLIB.DLL");
    EXPECT_EQ(seen.load_time_states, 2);
    FreeLibrary(there);
  }
  FreeLibrary(ours);
}

// LoadStringA of `id` with a buffer of `size` bytes: the bytes copied, the zero checked.
std::string load_string(HMODULE module, UINT id, int size, int* result = nullptr) {
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '#');
  const int copied = LoadStringA(module, id, buffer.data(), size);
  if (result != nullptr) *result = copied;
  EXPECT_EQ(buffer[static_cast<std::size_t>(copied)], '\0');
  EXPECT_EQ(buffer[static_cast<std::size_t>(size)], '#');  // nothing past the buffer
  return std::string(buffer.data(), static_cast<std::size_t>(copied));
}

TEST_F(LibraryTest, LoadStringCopiesWholeCharactersOfTheSystemsCodePageUpToOneByteLessThanTheBuffer) {
  HMODULE module = LoadLibraryA("TESTLIB.DLL");
  ASSERT_NE(module, nullptr);
  struct Case {
    DWORD locale;
    UINT id;
    int size;
    const char* expected;
  };
  const Case cases[] = {
      {0x0409, 1, 64, "KRLLPT"},
      {0x0409, 1, 4, "KRL"},
      {0x0409, 1, 1, ""},
      {0x0409, 7, 64, ""},  // no such string
      // 不 明 な (two bytes each) U S B and five half-width katakana (one byte each) in code page 932.
      {0x0411, 2304, 64, "\x95\x73\x96\xBE\x82\xC8USB\xCC\xDF\xD8\xDD\xC0"},
      {0x0411, 2304, 6, "\x95\x73\x96\xBE"},  // "な" would need bytes 5 and 6: left out whole
      {0x0411, 2304, 5, "\x95\x73\x96\xBE"},
      {0x0411, 2304, 2, ""},
      {0x0411, 2304, 12, "\x95\x73\x96\xBE\x82\xC8USB\xCC\xDF"},
      // An English system has no such characters: they come as '?', as the system shows them.
      {0x0409, 2304, 64, "???USB?????"},
  };
  for (const Case& c : cases) {
    desktop_.system.locale = c.locale;
    EXPECT_EQ(load_string(module, c.id, c.size), c.expected) << c.locale << " " << c.id << " size " << c.size;
  }
  SetLastError(0);
  EXPECT_EQ(load_string(module, 7, 8), "");
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  char untouched[2] = {'x', 'y'};
  EXPECT_EQ(LoadStringA(module, 1, untouched, 0), 0);
  EXPECT_EQ(untouched[0], 'x');
  SetLastError(0);
  EXPECT_EQ(LoadStringA(nullptr, 1, untouched, 2), 0);  // not a module of the program's
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  FreeLibrary(module);
}

}  // namespace

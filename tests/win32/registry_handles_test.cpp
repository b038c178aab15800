/*
 * Tests the Win32 registry calls against the registry that `DesktopTest` provides. They cover how
 * open handles are counted and closed, how subkey and value indices move as keys are deleted, how
 * deletion leaves open handles dangling, and how string data gets its single terminating zero.
 * Most setup goes straight into `registry_` by full path. The checks then go through the
 * A-suffixed API calls with paths relative to `HKEY_LOCAL_MACHINE`.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/reg_api.h"
#include "tests/win32/desktop_fixture.h"

namespace {

using win32_test::DesktopTest;

// Full path for direct `registry_` calls; the API calls take the same key as a subkey of
// `HKEY_LOCAL_MACHINE`.
constexpr const char* kUsb = "HKEY_LOCAL_MACHINE\\Enum\\USB";

class RegistryHandles : public DesktopTest {
 protected:
  // A failing open records a failure naming the subkey, but the test goes on with whatever handle
  // came back.
  HKEY open(const char* subkey) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, subkey, &key), static_cast<LONG>(ERROR_SUCCESS)) << subkey;
    return key;
  }
};

TEST_F(RegistryHandles, OpenCreateAndCloseCountTheProgramsKeys) {
  // Starts non-null so the next check shows that a failing open writes nullptr into the out
  // handle.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Enum\\USB", &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
  // Creating the deepest key also creates `Enum\USB`, which the lowercase open below then finds;
  // that shows the lookup ignores case.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_0C9E&PID_0200", &key), 0);
  EXPECT_TRUE(registry_.key_exists("HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200"));
  HKEY by_ex = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "enum\\usb", 0, KEY_READ, &by_ex), 0);
  HKEY same = nullptr;
  // A null subkey opens a second, distinct handle to the same key.
  EXPECT_EQ(RegOpenKeyA(key, nullptr, &same), 0);
  EXPECT_NE(same, key);
  // Three handles are open here: `key`, `by_ex` and `same`; the predefined root is not among them.
  EXPECT_EQ(part().keys().count(), 3u);
  EXPECT_EQ(keys_held(), 3u);

  for (HKEY k : {key, by_ex, same}) EXPECT_EQ(RegCloseKey(k), 0);
  // A second close of the same handle is refused, while closing the predefined root succeeds and
  // leaves the count at 0.
  EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), 0);
  EXPECT_EQ(keys_held(), 0u);
  EXPECT_EQ(RegEnumKeyA(key, 0, nullptr, 0), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryHandles, EnumKeyIndicesStayContiguousWhileKeysAreDeleted) {
  // Created straight in the registry, so no handles are open when the count-sensitive checks
  // start.
  for (const char* name : {"A1", "B2", "C3", "D4"}) registry_.create_key(std::string(kUsb) + "\\" + name);
  HKEY usb = open("Enum\\USB");
  char name[256];
  // Four subkeys take indices 0 to 3, so index 4 is past the end.
  EXPECT_EQ(RegEnumKeyA(usb, 4, name, sizeof name), static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  // The buffer size must include the terminating zero, so a size of 3 is exactly enough for "B2".
  EXPECT_EQ(RegEnumKeyA(usb, 0, name, 2), static_cast<LONG>(ERROR_MORE_DATA));  // "A1" needs 3
  ASSERT_EQ(RegEnumKeyA(usb, 1, name, 3), 0);
  EXPECT_STREQ(name, "B2");

  // Deleting key 1 moves C3 down to index 1.
  ASSERT_EQ(RegDeleteKeyA(usb, "B2"), 0);
  // After the deletion three subkeys remain, at indices 0 to 2, so index 3 is past the end.
  ASSERT_EQ(RegEnumKeyA(usb, 1, name, sizeof name), 0);
  EXPECT_STREQ(name, "C3");
  EXPECT_EQ(RegEnumKeyA(usb, 3, name, sizeof name), static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegDeleteKeyA(usb, "B2"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(usb);
}

TEST_F(RegistryHandles, DeleteTakesTheSubtreeAndLeavesOpenHandlesDangling) {
  registry_.set(std::string(kUsb) + "\\VID_0C9E&PID_0200\\INST1", "PortNumber", registry::Value::string("5"));
  HKEY inst = open("Enum\\USB\\VID_0C9E&PID_0200\\INST1");
  HKEY usb = open("Enum\\USB");
  // The key still has `INST1` below it, and the whole subtree goes.
  ASSERT_EQ(RegDeleteKeyA(usb, "VID_0C9E&PID_0200"), 0);
  EXPECT_FALSE(registry_.key_exists(std::string(kUsb) + "\\VID_0C9E&PID_0200"));
  char name[16];
  DWORD size = sizeof name;
  // `inst` was opened before the deletion; reading through it reports the key as deleted rather
  // than missing.
  EXPECT_EQ(RegQueryValueExA(inst, "PortNumber", nullptr, nullptr, reinterpret_cast<LPBYTE>(name), &size),
            static_cast<LONG>(ERROR_KEY_DELETED));
  // Recreated under the same name, the old handle still names the deleted key.
  registry_.create_key(std::string(kUsb) + "\\VID_0C9E&PID_0200\\INST1");
  EXPECT_EQ(RegEnumKeyA(inst, 0, name, sizeof name), static_cast<LONG>(ERROR_KEY_DELETED));
  // Closing a dangling handle still succeeds and releases it.
  EXPECT_EQ(RegCloseKey(inst), 0);

  // A key the system keeps, and every key above it, cannot be deleted.
  desktop_.protected_keys.push_back(std::string(kUsb) + "\\VID_0C9E&PID_0200\\INST1");
  EXPECT_EQ(RegDeleteKeyA(usb, "VID_0C9E&PID_0200"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Enum"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(registry_.key_exists(std::string(kUsb) + "\\VID_0C9E&PID_0200\\INST1"));
  RegCloseKey(usb);
}

TEST_F(RegistryHandles, EnumValueTellsTheDataSizeWhenTheNameBufferIsEmpty) {
  const std::string key = std::string(kUsb) + "\\VID_0C9E&PID_0200\\INST1";
  registry_.set(key, "Class", registry::Value::string("USB"));
  registry_.set(key, "PortNumber", registry::Value::string("12"));
  registry_.set(key, "Flags", registry::Value::dword(7));
  HKEY inst = open("Enum\\USB\\VID_0C9E&PID_0200\\INST1");

  // A zero `name_size` cannot hold the name, so the call reports `ERROR_MORE_DATA`, yet it still
  // fills in the type and the data size.
  char empty[1] = {0};
  DWORD name_size = 0;
  DWORD type = 0;
  DWORD data_size = 0;
  // Index 1 is "PortNumber", the second value set; "Class" is index 0 and "Flags" index 2.
  EXPECT_EQ(RegEnumValueA(inst, 1, empty, &name_size, nullptr, &type, nullptr, &data_size),
            static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(data_size, 3u);  // "12" with its zero
  EXPECT_EQ(type, REG_SZ);

  char name[256];
  name_size = sizeof name;
  // Sized from the previous answer: 3 bytes.
  std::vector<BYTE> data(data_size);
  ASSERT_EQ(RegEnumValueA(inst, 1, name, &name_size, nullptr, &type, data.data(), &data_size), 0);
  EXPECT_STREQ(name, "PortNumber");
  // The returned name size leaves out the zero: "PortNumber" has 10 characters.
  EXPECT_EQ(name_size, 10u);
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("12\0", 3));

  // Data larger than the buffer: the size needed comes back.
  name_size = sizeof name;
  // 2 bytes is one short of the 3 needed, so the call fails and writes the needed size back.
  data_size = 2;
  EXPECT_EQ(RegEnumValueA(inst, 1, name, &name_size, nullptr, &type, data.data(), &data_size),
            static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(data_size, 3u);
  name_size = sizeof name;
  // With three values, index 3 is past the end, even when every optional out pointer is null.
  EXPECT_EQ(RegEnumValueA(inst, 3, name, &name_size, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  RegCloseKey(inst);
}

TEST_F(RegistryHandles, SetValueStoresAStringWithExactlyOneZero) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Enum\\USB\\X", &key), 0);
  // Seven bytes in all: '5', a zero, "junk" and the literal's own closing zero.
  const char text[] = "5\0junk";
  struct Case {
    const char* name;
    DWORD type;
    DWORD size;
    std::vector<std::uint8_t> stored;
  };
  // Each REG_SZ case is stored as "5" plus one zero, whether the size stops before the zero,
  // covers it, or runs past it. REG_BINARY keeps all 7 bytes as given.
  const std::vector<Case> cases = {
      {"counted", REG_SZ, 2, {'5', 0}},
      {"zero not counted", REG_SZ, 1, {'5', 0}},
      {"bytes past the zero", REG_SZ, 7, {'5', 0}},
      {"binary as given", REG_BINARY, 7, {'5', 0, 'j', 'u', 'n', 'k', 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(text), c.size), 0);
    EXPECT_EQ(registry_.get("HKEY_LOCAL_MACHINE\\Enum\\USB\\X", c.name)->data, c.stored) << c.name;
  }
  DWORD type = 0;
  DWORD size = 0;
  // A null data buffer with a size pointer reports the stored size: 2 for "counted".
  EXPECT_EQ(RegQueryValueExA(key, "counted", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(RegQueryValueExA(key, "absent", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

}  // namespace

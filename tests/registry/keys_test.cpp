/*
 * Exercises the Registry class on its own, through its public calls. Key and value names compare
 * without case but keep their first spelling. Short and long root names are the same roots.
 * Malformed or over-limit paths are refused, with key_path_problem giving the reason. export_reg
 * and import_reg round-trip even the deepest allowed key. Value builders encode data as
 * little-endian bytes with zero terminators, which the as_ readers decode, giving no value for the
 * wrong type or size.
 */
#include <gtest/gtest.h>

#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace registry {
namespace {

using Names = std::vector<std::string>;

TEST(RegistryKeys, NamesCompareWithoutCaseAndKeepTheCaseTheyWereCreatedWith) {
  Registry reg;
  ASSERT_TRUE(reg.set("HKLM\\Software\\Acme", "PortName", Value::string("COM1")));
  // The second set names the same key and value in other case. It replaces COM1 with COM2, while
  // the listings keep "Software", "Acme" and "PortName" as first written.
  ASSERT_TRUE(reg.set("hkey_local_machine\\SOFTWARE\\acme", "PORTNAME", Value::string("COM2")));

  EXPECT_EQ(reg.subkeys("HKEY_LOCAL_MACHINE"), Names{"Software"});
  EXPECT_EQ(reg.subkeys("HkLm\\sOfTwArE"), Names{"Acme"});
  EXPECT_EQ(reg.value_names("HKLM\\Software\\Acme"), Names{"PortName"});
  EXPECT_EQ(reg.get("HKLM\\SOFTWARE\\ACME", "portname"), Value::string("COM2"));
}

TEST(RegistryKeys, ShortRootFormsNameTheSameKeysAsTheLongOnes) {
  const std::pair<const char*, const char*> roots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"}, {"HKU", "HKEY_USERS"},
      {"HKCR", "HKEY_CLASSES_ROOT"},  {"HKCC", "HKEY_CURRENT_CONFIG"}};
  Registry reg;
  for (const auto& [short_form, long_form] : roots) {
    ASSERT_TRUE(reg.create_key(std::string(short_form) + "\\Key"));
    EXPECT_TRUE(reg.key_exists(std::string(long_form) + "\\key")) << short_form;
    EXPECT_EQ(reg.subkeys(long_form), Names{"Key"}) << short_form;
  }
  // HKEY_DYN_DATA is accepted as a root too, though it has no short form in the table.
  EXPECT_TRUE(reg.create_key("HKEY_DYN_DATA\\PerfStats"));
  EXPECT_EQ(reg.subkeys("HKEY_USERS"), Names{"Key"});  // roots stay apart
}

TEST(RegistryKeys, PathsWithoutARootOrWithEmptyNamesAreRefused) {
  // A fresh Registry per path, so each refusal is seen alone. The export holding only its header
  // shows no key was half-made.
  for (const char* path : {"", "Software", "HKXX\\a", "HKLM\\\\a", "HKLM\\a\\", "\\HKLM\\a"}) {
    Registry reg;
    EXPECT_FALSE(reg.create_key(path)) << path;
    EXPECT_FALSE(reg.set(path, "v", Value::dword(1))) << path;
    EXPECT_FALSE(reg.key_exists(path)) << path;
    EXPECT_EQ(reg.export_reg(), "REGEDIT4\r\n\r\n") << path;
  }
  // A file could not keep a value name with a line break; refuse it rather than lose it later.
  Registry reg;
  EXPECT_FALSE(reg.set("HKLM\\a", "two\nlines", Value::dword(1)));
  EXPECT_FALSE(reg.key_exists("HKLM\\a"));
}

// The system's own limits: 255 characters a name, 512 levels.  Beyond them a path is refused with
// its reason, and within them the deepest key saves and loads without recursion.
TEST(RegistryKeys, KeyPathsPastTheSystemsLimitsAreRefusedWithTheReason) {
  // "HKLM" followed by depth levels named "k"; depth 512 is the largest the cases expect accepted.
  const auto path_of_depth = [](std::size_t depth) {
    std::string path = "HKLM";
    for (std::size_t i = 0; i < depth; ++i) path += "\\k";
    return path;
  };
  const std::string longest_name(255, 'n');
  struct Case {
    std::string path;
    const char* problem;  // nullptr: accepted
  };
  const Case cases[] = {
      {path_of_depth(512), nullptr},
      {path_of_depth(513), "a key path deeper than 512 levels"},
      {"HKLM\\" + longest_name, nullptr},
      {"HKLM\\" + longest_name + "n", "a key name longer than 255 characters"},
      {"HKLM\\a\\\\b", "a key name is empty"},
  };
  for (const Case& c : cases) {
    Registry reg;
    // set must succeed exactly when the case expects no problem, and key_path_problem must name
    // the reason otherwise.
    EXPECT_EQ(reg.set(c.path, "v", Value::dword(1)), c.problem == nullptr) << c.path.size();
    const std::string problem = key_path_problem(c.path);
    if (c.problem)
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    else
      EXPECT_EQ(problem, "");
  }

  Registry deep;
  ASSERT_TRUE(deep.set(path_of_depth(512), "v", Value::dword(7)));
  Registry back;
  // A 512-level key survives export and import. A 5000-level key in the text must throw
  // FormatError with the depth reason.
  back.import_reg(deep.export_reg());
  EXPECT_EQ(back.get(path_of_depth(512), "v"), Value::dword(7));
  try {
    back.import_reg("REGEDIT4\r\n\r\n[" + path_of_depth(5000) + "]\r\n");
    ADD_FAILURE() << "a 5000-level key was read";
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than 512 levels"), std::string::npos) << e.what();
  }
}

// Values are found through an index: a key with a hundred thousand values loads in moments, and
// erasing one keeps the others' order and lookups right.
TEST(RegistryKeys, AKeyWithManyValuesLoadsAndKeepsItsOrder) {
  constexpr int kValues = 100'000;
  std::string text = "REGEDIT4\r\n\r\n[HKLM\\Many]\r\n";
  // Names v0 to v99999 with dword value i % 10, so v99999 holds 9.
  for (int i = 0; i < kValues; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\r\n";
  Registry reg;
  reg.import_reg(text);
  EXPECT_EQ(reg.get("HKLM\\Many", "V99999"), Value::dword(9));
  ASSERT_TRUE(reg.erase("HKLM\\Many", "v1"));
  // Setting V2 replaces v2's value in place: it stays second in order with its lowercase name, and
  // v1's erasure shifts nothing else.
  ASSERT_TRUE(reg.set("HKLM\\Many", "V2", Value::dword(42)));  // replaced in place, name kept
  const auto names = reg.value_names("HKLM\\Many");
  // value_names returns an optional, empty only for a missing key, hence the dereferences.
  ASSERT_EQ(names->size(), static_cast<std::size_t>(kValues - 1));
  EXPECT_EQ((*names)[0], "v0");
  EXPECT_EQ((*names)[1], "v2");
  EXPECT_EQ(names->back(), "v99999");
  EXPECT_EQ(reg.get("HKLM\\Many", "v2"), Value::dword(42));
  EXPECT_EQ(reg.get("HKLM\\Many", "v3"), Value::dword(3));
  EXPECT_FALSE(reg.get("HKLM\\Many", "v1"));
}

TEST(RegistryKeys, SubkeysComeInCaseInsensitiveOrderAndValuesInCreationOrder) {
  Registry reg;
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie", "ALPHA2"})
    reg.create_key(std::string("HKLM\\k\\") + name);
  for (const char* name : {"z", "B", "a"}) reg.set("HKLM\\k", name, Value::dword(0));

  // Subkeys sort without case ("alpha" before "ALPHA2" before "Bravo"); values keep the order they
  // were set in.
  EXPECT_EQ(reg.subkeys("HKLM\\k"), (Names{"alpha", "ALPHA2", "Bravo", "Charlie", "delta"}));
  EXPECT_EQ(reg.value_names("HKLM\\k"), (Names{"z", "B", "a"}));
  EXPECT_EQ(reg.subkeys("HKLM\\missing"), std::nullopt);
  EXPECT_EQ(reg.value_names("HKLM\\missing"), std::nullopt);
}

TEST(RegistryKeys, DeletingAKeyTakesItsSubtreeAndLeavesItsSiblings) {
  Registry reg;
  reg.set("HKLM\\Enum\\USB\\Dev\\0001", "Driver", Value::string("Ports\\0000"));
  reg.set("HKLM\\Enum\\USB", "Count", Value::dword(1));
  reg.create_key("HKLM\\Enum\\Root");

  EXPECT_TRUE(reg.delete_key("hklm\\enum\\usb"));
  EXPECT_FALSE(reg.key_exists("HKLM\\Enum\\USB\\Dev\\0001"));
  EXPECT_FALSE(reg.key_exists("HKLM\\Enum\\USB"));
  EXPECT_EQ(reg.subkeys("HKLM\\Enum"), Names{"Root"});
  // Re-creating the key finds nothing of the old one.
  reg.create_key("HKLM\\Enum\\USB");
  EXPECT_EQ(reg.get("HKLM\\Enum\\USB", "Count"), std::nullopt);
  EXPECT_EQ(reg.subkeys("HKLM\\Enum\\USB"), Names{});

  EXPECT_FALSE(reg.delete_key("HKLM\\Enum\\Missing"));
  EXPECT_FALSE(reg.delete_key("HKLM"));  // a root stays
  EXPECT_TRUE(reg.key_exists("HKLM\\Enum\\Root"));
}

TEST(RegistryKeys, ErasingAValueLeavesTheOthers) {
  Registry reg;
  // The empty name is the key's default value and is erased like any other.
  reg.set("HKCU\\k", "", Value::string("default"));
  reg.set("HKCU\\k", "Keep", Value::dword(7));

  // A second erase of the same value, or an erase on a missing key, returns false.
  EXPECT_TRUE(reg.erase("HKCU\\k", ""));
  EXPECT_FALSE(reg.erase("HKCU\\k", ""));
  EXPECT_FALSE(reg.erase("HKCU\\missing", "Keep"));
  EXPECT_EQ(reg.get("HKCU\\k", ""), std::nullopt);
  EXPECT_EQ(reg.get("HKCU\\k", "keep"), Value::dword(7));
}

TEST(RegistryValues, ReadersSeeTheBytesAReaderOfTheRegistryWould) {
  // Strings end in a zero byte, a dword is 4 bytes little-endian (0x01020304 gives 4 3 2 1), and a
  // multi-string ends each string with a zero plus one final zero.
  EXPECT_EQ(Value::string("ab").data, (std::vector<std::uint8_t>{'a', 'b', 0}));
  EXPECT_EQ(Value::dword(0x01020304).data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(Value::multi_string({"a", "bc"}).data,
            (std::vector<std::uint8_t>{'a', 0, 'b', 'c', 0, 0}));
  EXPECT_EQ(Value::dword(0xdeadbeef).as_dword(), 0xdeadbeefu);

  // as_string stops at the first zero and also accepts data without one.
  EXPECT_EQ((Value{Type::Sz, {'a', 0, 'b', 0}}).as_string(), "a");
  EXPECT_EQ((Value{Type::Sz, {'a', 'b'}}).as_string(), "ab");  // no terminating zero
  EXPECT_EQ(Value::expand_string("%windir%").as_string(), "%windir%");
  // Reading a value as another type gives no value, as does a Dword whose data is not 4 bytes.
  EXPECT_EQ(Value::binary({'a', 0}).as_string(), std::nullopt);
  EXPECT_EQ(Value::string("1").as_dword(), std::nullopt);
  EXPECT_EQ((Value{Type::Dword, {1, 2}}).as_dword(), std::nullopt);
}

}  // namespace
}  // namespace registry

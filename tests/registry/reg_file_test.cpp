/*
 * Tests that Registry writes its keys and values to a .reg text file and reads them back
 * unchanged, and how load and save treat missing, malformed, unreadable and non-regular files.
 * Each test works in a fresh folder that SetUp makes with mkdtemp and TearDown deletes. The helper
 * read returns a file's raw bytes, and files lists the folder's entries, so a test can see that no
 * temporary file is left behind. The save tests check that a failed write leaves the old text in
 * place. The causes covered are a size limit, a read-only folder and a read-only file. Other tests
 * check that the file's mode survives a save, that a link stays a link, and that a link found at
 * the temporary name is not followed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"

namespace registry {
namespace {

namespace fs = std::filesystem;

class RegFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it is given the string's own buffer; the
    // name must end in exactly that pattern.
    std::string name = (fs::temp_directory_path() / "krl-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // One test takes owner write off the folder, and remove_all cannot delete entries from a
    // folder it may not write, so full owner rights come back first.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(RegFile, EveryTypeAndOddNameSurvivesSaveAndLoad) {
  std::vector<std::uint8_t> big(300);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  // The values cover each kind of escaping and odd data. These are quotes, backslashes, '=', the
  // empty name of the default value, bytes above 0x7f, edge spaces and CRLF. There are also
  // strings without a terminator or with embedded zeros, a short dword, None with data and a type
  // given only by its number 11. The 300-byte binary wraps from 0..255 back to 0..43.
  const std::pair<std::string, Value> values[] = {
      {"say \"hi\"", Value::string("back\\slash \"quoted\" \\")},
      {"a=b", Value::string("x=y")},
      {"", Value::string("")},  // empty default value
      {"@", Value::dword(0)},
      {"ends with \\", Value::string("\\")},
      {"latin \xe9\xff", Value::string("caf\xe9 \x80")},
      {" spaced ", Value::string(" padded ")},
      {"no terminator", Value{Type::Sz, {'a', 'b'}}},
      {"embedded zero", Value{Type::Sz, {'a', 0, 'b', 0}}},
      {"line break", Value::string("one\r\ntwo")},
      {"expand", Value::expand_string("%windir%\\system")},
      {"multi", Value::multi_string({"a", "", "b c"})},
      {"empty binary", Value::binary({})},
      {"big", Value::binary(big)},
      {"dword", Value::dword(0xfedcba98)},
      {"short dword", Value{Type::Dword, {1, 2}}},
      {"none", Value{Type::None, {1}}},
      {"qword", Value{Type{11}, {1, 2, 3, 4, 5, 6, 7, 8}}},
  };
  // The key name mixes quotes, brackets, '=' and a dash after a separator, all characters the .reg
  // syntax gives a meaning to.
  const std::string odd = "HKLM\\Odd \"key\"\\we]ird [=name\\-dash";
  Registry reg;
  // set reports rejection by returning false; streaming the name shows which value was refused.
  for (const auto& [name, value] : values) ASSERT_TRUE(reg.set(odd, name, value)) << name;
  // These keys hold no values, so the round trip must write the keys themselves for them to exist
  // after loading.
  reg.create_key("HKCU\\Empty\\Deeper");
  reg.create_key("HKU\\Lonely");
  const fs::path file = dir_ / "system.reg";
  reg.save(file);

  const Registry back = Registry::load(file);
  for (const auto& [name, value] : values) EXPECT_EQ(back.get(odd, name), value) << name;
  EXPECT_EQ(back.value_names(odd), reg.value_names(odd));
  EXPECT_TRUE(back.key_exists("HKCU\\Empty\\Deeper"));
  EXPECT_TRUE(back.key_exists("HKU\\Lonely"));
  // Comparing whole exports checks order and layout too; the next check shows that save writes
  // exactly the export text.
  EXPECT_EQ(back.export_reg(), reg.export_reg());
  EXPECT_EQ(read(file), reg.export_reg());
}

TEST_F(RegFile, MissingFileLoadsAsAnEmptyRegistry) {
  const Registry reg = Registry::load(dir_ / "none.reg");
  // An empty registry exports only the header and a blank line, both ended with CRLF.
  EXPECT_EQ(reg.export_reg(), "REGEDIT4\r\n\r\n");
}

TEST_F(RegFile, MalformedFileNamesTheFileAndTheLine) {
  const fs::path file = dir_ / "bad.reg";
  std::ofstream(file) << "REGEDIT4\n\n[HKLM\\a]\n\"v\"=dword:1\n\n\n\"w\"=word:2\n";
  try {
    Registry::load(file);
    FAIL() << "accepted a malformed file";
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string() + ": line 7: "), std::string::npos)
        << e.what();
  }
}

TEST_F(RegFile, UnreadableFileIsAnErrorNotAnEmptyRegistry) {
  // Unlike a missing file, a folder cannot be read, so load must throw rather than return an empty
  // registry.
  EXPECT_THROW(Registry::load(dir_), std::system_error);  // a folder
  std::ofstream(dir_ / "plain") << "REGEDIT4\n";
  // A path through a regular file fails with ENOTDIR, not ENOENT, so it must not be taken for a
  // missing file.
  EXPECT_THROW(Registry::load(dir_ / "plain" / "x.reg"), std::system_error)
      << "a path through a file";
}

TEST_F(RegFile, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
  const fs::path file = dir_ / "system.reg";
  Registry reg;
  reg.set("HKLM\\a", "v", Value::dword(1));
  reg.save(file);
  reg.set("HKLM\\a", "v", Value::dword(2));
  reg.save(file);

  EXPECT_EQ(Registry::load(file).get("HKLM\\a", "v"), Value::dword(2));
  // After two saves only the target exists: each save's temporary file is gone.
  EXPECT_EQ(files(), std::vector<std::string>{"system.reg"});
}

// A write that fails halfway, as when the disk fills, must leave the old registry in place.
TEST_F(RegFile, SaveFailingMidwayLeavesTheOldFileIntact) {
  const fs::path file = dir_ / "system.reg";
  Registry reg;
  reg.set("HKLM\\a", "v", Value::dword(1));
  reg.save(file);
  const std::string old_text = read(file);
  // Written out, 5000 bytes of binary make the export far larger than the 1000-byte limit set
  // below, while the first save stayed under it.
  reg.set("HKLM\\a", "big", Value::binary(std::vector<std::uint8_t>(5000, 0xab)));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
  // the write fail with EFBIG instead, which save must report as a system_error.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised back without privilege.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    reg.save(file);
    ADD_FAILURE() << "a save past the file size limit succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot save the registry"), std::string::npos)
        << e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read(file), old_text);
  EXPECT_EQ(files(), std::vector<std::string>{"system.reg"});
}

TEST_F(RegFile, SaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
  // Root can write into a folder without write permission, so the save would succeed and prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path file = dir_ / "system.reg";
  Registry reg;
  reg.set("HKLM\\a", "v", Value::dword(1));
  reg.save(file);
  const std::string old_text = read(file);
  // Without write permission on the folder nothing new can be created beside the file, so this
  // save must fail with the old text still there.
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);

  reg.set("HKLM\\a", "v", Value::dword(2));
  EXPECT_THROW(reg.save(file), std::system_error);
  EXPECT_EQ(read(file), old_text);
}

// The file's owner decides: its mode stays, a read-only file is refused (by root too) and kept as
// it was, a link is written through to the file it names and stays a link, and the temporary
// file is never opened through a link that a stranger left under its name.
TEST_F(RegFile, SaveRespectsTheFilesModeItsLinkAndAReadOnlyFile) {
  Registry reg;
  reg.set("HKLM\\a", "v", Value::dword(1));
  const fs::path file = dir_ / "system.reg";
  reg.save(file);
  // Mode 0640 is set before the second save, which must give the replacement file the same mode.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  reg.set("HKLM\\a", "v", Value::dword(2));
  reg.save(file);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // With owner write removed, check_writable must refuse the file by its mode, and save must
  // refuse it as well.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  const std::string kept = read(file);
  try {
    Registry::check_writable(file);
    ADD_FAILURE() << "a read-only file was accepted";
  } catch (const FileRefused& e) {
    EXPECT_NE(std::string(e.what()).find("is read-only"), std::string::npos) << e.what();
  }
  reg.set("HKLM\\a", "v", Value::dword(3));
  EXPECT_THROW(reg.save(file), FileRefused);
  EXPECT_EQ(read(file), kept);
  // Write permission comes back so that the link case below can save.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);

  const fs::path target = dir_ / "elsewhere.reg";
  fs::rename(file, target);
  // The registry path becomes a symlink to elsewhere.reg; save must write the target and leave the
  // link in place.
  fs::create_symlink(target, file);
  const fs::path stranger = dir_ / "stranger";
  std::ofstream(stranger) << "not yours";
  // The temporary name follows the link's target plus ".tmp"; a link planted there must be neither
  // written through nor left behind.
  fs::create_symlink(stranger, dir_ / "elsewhere.reg.tmp");
  reg.save(file);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(Registry::load(target).get("HKLM\\a", "v"), Value::dword(3));
  EXPECT_EQ(read(stranger), "not yours");
  // symlink_status does not follow links, so even a dangling link at that name would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "elsewhere.reg.tmp")));
}

// A FIFO (or anything but a regular file) in the file's place is refused at once, never waited on.
TEST_F(RegFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "system.reg";
  // Opening a FIFO for reading blocks until a writer appears, so load must refuse it by type
  // before opening it, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_THROW(Registry::load(fifo), FileRefused);
  EXPECT_THROW(Registry::check_writable(fifo), FileRefused);
  EXPECT_THROW(Registry().save(fifo), FileRefused);
  // save refused the FIFO without replacing it with a regular file.
  EXPECT_TRUE(fs::is_fifo(fifo));
  // /dev/null is a character device, which load refuses just as it refuses a FIFO.
  EXPECT_THROW(Registry::load("/dev/null"), FileRefused);
}

TEST_F(RegFile, SaveIntoAMissingFolderFails) {
  Registry reg;
  // With no folder to hold the file or its temporary, save must throw a system_error.
  EXPECT_THROW(reg.save(dir_ / "missing" / "system.reg"), std::system_error);
}

}  // namespace
}  // namespace registry

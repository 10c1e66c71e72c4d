// Tests of finding the board's boot drive among mounted file systems, with a made-up mount table
// and label reader over real folders.
#include "device/boot_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

using test::writeFileText;

// A folder that looks like the board's drive: INFO_UF2.TXT at its root.
std::filesystem::path makeDrive(const std::filesystem::path& root) {
  // findBootDrive only accepts a mount point that has this file at its root; the file's text is
  // not checked by these tests.
  std::filesystem::create_directories(root);
  writeFileText(root / "INFO_UF2.TXT", "UF2 Bootloader v1.0\nModel: Raspberry Pi RP2\nBoard-ID: RP2350\n");
  return root;
}

// The probe is two callables: one returns the mount-table text, and one maps a source device to
// its volume label, with an empty string for an unknown device. Both capture by value, so the
// probe outlives its arguments.
DriveProbe probeOf(const std::string& table, const std::map<std::string, std::string>& labels) {
  return {[table] { return table; },
          [labels](const std::string& device) {
            const auto found = labels.find(device);
            return found == labels.end() ? std::string() : found->second;
          }};
}

TEST(MountTable, UndoesTheKernelsOctalEscapes) {
  struct Case {
    std::string field;
    std::string mountPoint;
  };
  // \040, \011 and \012 decode to a space, a tab and a newline. \134 decodes to a backslash, and
  // the "040" after it stays literal, so escapes are undone only once. An escape with too few
  // digits, a non-octal digit or a value over 255 (\400) is kept as written, and so is a trailing
  // backslash.
  const std::vector<Case> cases = {{"/media/u/RP2350", "/media/u/RP2350"},
                                   {"/media/u/My\\040Board", "/media/u/My Board"},
                                   {"/a\\011b", "/a\tb"},
                                   {"/a\\012b", "/a\nb"},
                                   {"/a\\134040", "/a\\040"},
                                   {"/a\\04", "/a\\04"},
                                   {"/a\\0x1", "/a\\0x1"},
                                   {"/a\\400", "/a\\400"},
                                   {"/a\\", "/a\\"}};
  for (const auto& c : cases) {
    // One line with source, mount point, type, options and two numbers; only the first three
    // fields are read back.
    const auto entries = parseMountTable("/dev/sdb1 " + c.field + " vfat rw 0 0\n");
    ASSERT_EQ(entries.size(), 1u) << c.field;
    EXPECT_EQ(entries[0].mountPoint.string(), c.mountPoint) << c.field;
    EXPECT_EQ(entries[0].source, "/dev/sdb1");
    EXPECT_EQ(entries[0].type, "vfat");
  }
}

TEST(MountTable, SkipsLinesWithoutThreeFields) {
  // Of the six lines, only two have three or more fields. The tab and the double space in the last
  // line show that fields split on any run of whitespace, and that a final line needs no newline.
  const auto entries = parseMountTable("\n/dev/sda1 /\nnone\n/dev/sdb1 /b vfat\n  \n/dev/sdc1\t/c  ext4 rw 0 0");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mountPoint, "/b");
  EXPECT_EQ(entries[1].mountPoint, "/c");
  EXPECT_EQ(entries[1].type, "ext4");
}

TEST(BootDrive, LabelMatchesRp2350InAnyCase) {
  const test::TempDir dir;
  const auto drive = makeDrive(dir.path() / "board");
  const std::string table = "/dev/sdb1 " + drive.string() + " vfat rw,nosuid 0 0\n";
  struct Case {
    std::string label;
    bool found;
  };
  // The label is compared without regard to case but otherwise exactly: a trailing space, an extra
  // or missing character, or an empty label does not match.
  const std::vector<Case> cases = {{"RP2350", true},   {"rp2350", true},  {"Rp2350", true},
                                   {"RP2350 ", false}, {"RP2040", false}, {"RP235", false},
                                   {"RP2350A", false}, {"", false}};
  for (const auto& c : cases) {
    const auto found = findBootDrive(probeOf(table, {{"/dev/sdb1", c.label}}));
    // An empty path means no drive was found.
    EXPECT_EQ(found, c.found ? drive : std::filesystem::path()) << c.label;
  }
}

TEST(BootDrive, OnlyLocalBlockDevicesCount) {
  const test::TempDir dir;
  const auto drive = makeDrive(dir.path() / "board");
  struct Case {
    std::string source;
    std::string type;
    bool found;
  };
  // Each source and type pair below is judged on its own. A /dev/ source with vfat or fuseblk
  // counts. A network type refuses even a /dev/ source. fuse.sshfs is refused even from /dev/fuse,
  // tmpfs even from /dev/shm, and a vfat mount whose source is not a device path is refused too.
  const std::vector<Case> cases = {{"/dev/sdb1", "vfat", true},
                                   {"/dev/sdc1", "fuseblk", true},
                                   {"nas:/export/board", "nfs4", false},
                                   {"//nas/board", "cifs", false},
                                   {"/dev/sdb1", "nfs", false},
                                   {"/dev/sdb1", "smb3", false},
                                   {"user@nas:/board", "fuse.sshfs", false},
                                   {"/dev/fuse", "fuse.sshfs", false},
                                   {"tmpfs", "tmpfs", false},
                                   {"/dev/shm", "tmpfs", false},
                                   {"overlay", "overlay", false},
                                   {"RP2350", "vfat", false}};
  for (const auto& c : cases) {
    const std::string table = c.source + " " + drive.string() + " " + c.type + " rw 0 0\n";
    // The source always has a matching label, so only the source and type decide each case.
    const auto found = findBootDrive(probeOf(table, {{c.source, "RP2350"}}));
    EXPECT_EQ(found, c.found ? drive : std::filesystem::path()) << c.source << " " << c.type;
  }
}

TEST(BootDrive, NeedsTheInfoFileAtTheDriveRoot) {
  const test::TempDir dir;
  const auto plain = dir.path() / "plain";
  const auto folderInstead = dir.path() / "folder";
  std::filesystem::create_directories(plain);
  // INFO_UF2.TXT made as a directory must not count. Together with the empty folder and a path
  // that does not exist, this gives three roots that fail the file check.
  std::filesystem::create_directories(folderInstead / "INFO_UF2.TXT");
  for (const auto& root : {plain, folderInstead, dir.path() / "not-mounted-anywhere"}) {
    const std::string table = "/dev/sdb1 " + root.string() + " vfat rw 0 0\n";
    EXPECT_EQ(findBootDrive(probeOf(table, {{"/dev/sdb1", "RP2350"}})), std::filesystem::path()) << root;
  }
}

TEST(BootDrive, FindsADriveWhoseMountPointHasEscapedCharacters) {
  const test::TempDir dir;
  const auto drive = makeDrive(dir.path() / "RP2350 drive\tB");
  std::string escaped = drive.string();
  // Writes the space and tab as the kernel does in its mount table, so the drive is found only if
  // the field is decoded before the file check.
  escaped.replace(escaped.find(' '), 1, "\\040");
  escaped.replace(escaped.find('\t'), 1, "\\011");
  const std::string table = "/dev/sdb1 " + escaped + " vfat rw 0 0\n";

  EXPECT_EQ(findBootDrive(probeOf(table, {{"/dev/sdb1", "RP2350"}})), drive);
}

TEST(BootDrive, FirstMatchingDriveInTableOrderWins) {
  const test::TempDir dir;
  const auto other = makeDrive(dir.path() / "other");
  const auto first = makeDrive(dir.path() / "first");
  const auto second = makeDrive(dir.path() / "second");
  // The ext4 entry has the info file but the label "data", so it is skipped. Both later entries
  // match, and the earlier line wins.
  const std::string table = "/dev/sda1 " + other.string() + " ext4 rw 0 0\n" + "/dev/sdb1 " + first.string() +
                            " vfat rw 0 0\n" + "/dev/sdc1 " + second.string() + " vfat rw 0 0\n";
  const std::map<std::string, std::string> labels = {
      {"/dev/sda1", "data"}, {"/dev/sdb1", "RP2350"}, {"/dev/sdc1", "RP2350"}};
  EXPECT_EQ(findBootDrive(probeOf(table, labels)), first);
}

TEST(BootDrive, SystemProbeReadsThisMachinesMountTable) {
  const DriveProbe probe = systemDriveProbe();
  bool rootMounted = false;
  // Reads the real mount table of the machine running the test, which must list a mount at "/".
  for (const auto& entry : parseMountTable(probe.mountTable())) rootMounted = rootMounted || entry.mountPoint == "/";
  EXPECT_TRUE(rootMounted);
  EXPECT_EQ(probe.volumeLabel("/dev/no-such-disk"), "");
}

}  // namespace
}  // namespace halyx

// Tests of reserving board images: record lines, the profile's slot, ids that are never issued
// twice on one machine, and the registry lock between concurrent reservations.
#include "device/firmware_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/random.h"
#include "support/firmware_fixture.h"
#include "device/firmware_image.h"
#include "support/file_text.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using test::FirmwareMachine;
using test::idText;
using test::readFileText;
using test::ScriptedIds;
using test::thrownMessage;
using test::uf2Image;
using test::writeFileText;

// The records as lines, so a failure shows them whole.
std::string rendered(const std::vector<FirmwareRecord>& records) {
  // Comparing the concatenated lines, instead of the record structs, shows both sides in full when
  // they differ.
  std::string text;
  for (const auto& record : records) text += firmwareRecordLine(record);
  return text;
}

// A record line for ids idText(a), idText(b) and idText(c); as the cases below use it, the line
// ends with a line feed.
std::string line(unsigned a, unsigned b, unsigned c, const std::string& path) {
  return firmwareRecordLine({idText(a), idText(b), idText(c), path});
}

TEST(FirmwareRecords, ThreeTabsMakeARecordAndTheRestIsThePath) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<FirmwareRecord> records;
  };
  // A line is a record only when it has at least three tabs. The first three fields are the ids,
  // and everything after the third tab is the path, tabs and inner carriage returns included. A
  // single carriage return just before the line feed is dropped, lines with fewer tabs are
  // skipped, and a final line without a line feed is still read.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one record", "a\tb\tc\t/x/a.uf2\n", {{"a", "b", "c", "/x/a.uf2"}}},
      {"carriage return before the line feed", "a\tb\tc\t/x/a.uf2\r\n", {{"a", "b", "c", "/x/a.uf2"}}},
      {"carriage return inside is kept", "a\tb\tc\t/x/\ra.uf2\n", {{"a", "b", "c", "/x/\ra.uf2"}}},
      {"tabs in the path", "a\tb\tc\t/x\ty\tz\n", {{"a", "b", "c", "/x\ty\tz"}}},
      {"empty fields", "\t\t\t\n", {{"", "", "", ""}}},
      {"two tabs ignored", "a\tb\tc\nd\te\tf\t/p\n", {{"d", "e", "f", "/p"}}},
      {"blank and plain lines ignored", "\n\r\nhello\n", {}},
      {"last line without a line feed", "a\tb\tc\t/p\nd\te\tf\t/q", {{"a", "b", "c", "/p"}, {"d", "e", "f", "/q"}}},
      {"utf-8 path", "a\tb\tc\t/home/j\xc3\xb6rg/a.uf2\n", {{"a", "b", "c", "/home/j\xc3\xb6rg/a.uf2"}}}};
  for (const auto& c : cases) EXPECT_EQ(rendered(parseFirmwareRecords(c.text)), rendered(c.records)) << c.name;
}

// The slot counts as found only when the file holds exactly one record, ignoring lines that are
// not records. exists further needs the named path to be a regular file.
TEST(FirmwareSlot, FoundOnlyWithExactlyOneRecord) {
  const test::TempDir dir;
  const auto image = dir.path() / "image.uf2";
  writeFileText(image, uf2Image(idText(1), idText(2), idText(3)));
  const std::string record = line(1, 2, 3, image.string());
  struct Case {
    std::string name;
    std::string text;
    bool found;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"one record", record, true, true},
      {"carriage return ignored", record.substr(0, record.size() - 1) + "\r\n", true, true},
      {"with a stray line", "# note\n" + record, true, true},
      {"two records", record + record, false, false},
      {"no record", "nothing here\n", false, false},
      {"image missing", line(1, 2, 3, (dir.path() / "gone.uf2").string()), true, false},
      {"image is a folder", line(1, 2, 3, dir.path().string()), true, false}};
  for (const auto& c : cases) {
    const auto slotFile = dir.path() / "firmware-slot.txt";
    writeFileText(slotFile, c.text);
    const FirmwareSlot slot = readFirmwareSlot(slotFile);
    EXPECT_EQ(slot.found, c.found) << c.name;
    EXPECT_EQ(slot.exists, c.exists) << c.name;
    if (c.found) {
      EXPECT_EQ(slot.id2, idText(2)) << c.name;
    }
  }
  // A slot file that is not there reads as not found instead of throwing.
  EXPECT_FALSE(readFirmwareSlot(dir.path() / "absent.txt").found);
}

TEST(FirmwareSlot, WritesOneRecordReplacingTheOldSlot) {
  const test::TempDir dir;
  const auto slotFile = dir.path() / "new-profile" / "firmware-slot.txt";
  // The first write creates the parent folder. The second replaces the whole file rather than
  // appending a second record.
  writeFirmwareSlot(slotFile, idText(1), idText(2), idText(3), "/a/one.uf2");
  writeFirmwareSlot(slotFile, idText(4), idText(5), idText(6), "/a/two.uf2");
  EXPECT_EQ(readFileText(slotFile), line(4, 5, 6, "/a/two.uf2"));

  // A regular file stands where the slot's parent folder must go, so the write fails with its own
  // message.
  writeFileText(dir.path() / "file", "x");
  EXPECT_EQ(thrownMessage([&] { writeFirmwareSlot(dir.path() / "file" / "slot.txt", "a", "b", "c", "/p"); }),
            "could not record the firmware file");
}

TEST(ReserveFirmware, PreparesTheImageTheRegistryAndTheSlot) {
  const FirmwareMachine machine;
  const auto slotFile = machine.slotFile("alice");

  // On a fresh machine with random ids, one reservation does three things. It writes the patched
  // image into the firmware folder under id1 + ".uf2", appends its record to the registry and
  // stores the same record as the profile's slot.
  const FirmwareSlot slot = reserveFirmware(slotFile, machine.places(), randomHex);

  EXPECT_TRUE(slot.found);
  EXPECT_TRUE(slot.exists);
  EXPECT_NE(slot.id1, slot.id2);
  EXPECT_NE(slot.id2, slot.id3);
  EXPECT_EQ(hexDecode(slot.id1).size(), 16u);
  // The stored path is absolute, so the slot stays valid whatever the current folder is later.
  EXPECT_EQ(slot.path, std::filesystem::absolute(machine.firmwareFolder() / (slot.id1 + ".uf2")));
  EXPECT_EQ(readFileText(slot.path), uf2Image(slot.id1, slot.id2, slot.id3));
  const std::string record = firmwareRecordLine({slot.id1, slot.id2, slot.id3, slot.path.string()});
  EXPECT_EQ(readFileText(machine.registry()), record);
  EXPECT_EQ(readFileText(slotFile), record);
}

TEST(ReserveFirmware, ReusesAValidSlotWithoutTouchingTheRegistry) {
  const FirmwareMachine machine;
  const auto slotFile = machine.slotFile("alice");
  const FirmwareSlot first = reserveFirmware(slotFile, machine.places(), randomHex);
  const std::string registry = readFileText(machine.registry());

  // A source that counts every draw. A valid slot must be returned as it is, without drawing ids,
  // touching the registry or building a second image.
  ScriptedIds never{{idText(9)}};
  const FirmwareSlot again = reserveFirmware(slotFile, machine.places(), never.source());

  EXPECT_EQ(never.calls, 0u);
  EXPECT_EQ(again.id1, first.id1);
  EXPECT_EQ(again.id3, first.id3);
  EXPECT_EQ(again.path, first.path);
  EXPECT_EQ(readFileText(machine.registry()), registry);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(machine.firmwareFolder()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ReserveFirmware, RefusesAPreparedImageThatNoLongerCarriesTheSlotIds) {
  struct Case {
    std::string name;
    std::size_t offset;  // from the start of the block's magic
    std::string replacement;
  };
  // Offsets count from the start of the magic. Bytes 16 to 63 are the 48 id bytes, so 16 and 63
  // are the first and last of them, and 0 hits the magic itself.
  const std::vector<Case> cases = {{"first id byte", 16, "\x5a"},
                                   {"last id byte", 63, "\x5a"},
                                   {"ids wiped", 16, std::string(48, '\0')},
                                   {"magic damaged", 0, "X"}};
  for (const auto& c : cases) {
    const FirmwareMachine machine;
    const auto slotFile = machine.slotFile("alice");
    ScriptedIds script{{idText(1), idText(2), idText(3)}};
    const FirmwareSlot slot = reserveFirmware(slotFile, machine.places(), script.source());
    std::string image = readFileText(slot.path);
    const std::size_t block = image.find("HALYXDM-CFG-V1");
    image.replace(block + c.offset, c.replacement.size(), c.replacement);
    writeFileText(slot.path, image);
    const std::string registry = readFileText(machine.registry());
    const std::string slotText = readFileText(slotFile);

    // The slot's image no longer carries the slot's ids, so reservation stops with an error
    // instead of preparing a new image. Neither the registry nor the slot changes.
    EXPECT_EQ(thrownMessage([&] { reserveFirmware(slotFile, machine.places(), script.source()); }),
              "the firmware file does not match the reserved account ids")
        << c.name;
    EXPECT_EQ(readFileText(machine.registry()), registry) << c.name;
    EXPECT_EQ(readFileText(slotFile), slotText) << c.name;
  }
}

// A slot with empty ids naming a file without an id block would otherwise "match" that file.
TEST(ReserveFirmware, SlotNamingAnImageWithoutIdsIsRefused) {
  const FirmwareMachine machine;
  const auto slotFile = machine.slotFile("alice");
  const auto junk = machine.root() / "notes.txt";
  writeFileText(junk, "no block here");
  std::filesystem::create_directories(slotFile.parent_path());
  // The slot record has three empty ids before the path, the same empty ids that a file without a
  // block reads as.
  writeFileText(slotFile, "\t\t\t" + junk.string() + "\n");

  EXPECT_EQ(thrownMessage([&] { reserveFirmware(slotFile, machine.places(), randomHex); }),
            "the firmware file does not match the reserved account ids");
}

TEST(ReserveFirmware, PreparesANewImageWhenTheSlotImageIsGone) {
  const FirmwareMachine machine;
  const auto slotFile = machine.slotFile("alice");
  const std::vector<std::string> draws = {idText(1), idText(2), idText(3), idText(4), idText(5), idText(6)};
  ScriptedIds first{draws};
  const FirmwareSlot old = reserveFirmware(slotFile, machine.places(), first.source());
  // Removing the image leaves the slot found but not existing, which calls for a new image.
  std::filesystem::remove(old.path);

  ScriptedIds second{draws};
  // The same draws are replayed. idText(1) to idText(3) are already in the registry, so the first
  // usable draw is idText(4) to idText(6), and the slot is rewritten to name the new image.
  const FirmwareSlot fresh = reserveFirmware(slotFile, machine.places(), second.source());

  EXPECT_EQ(fresh.id1, idText(4));
  EXPECT_TRUE(readFirmwareSlot(slotFile).exists);
  EXPECT_EQ(readFirmwareSlot(slotFile).id1, idText(4));
}

TEST(ReserveFirmware, NeverIssuesUsedZeroOrRepeatedIds) {
  const FirmwareMachine machine;
  std::filesystem::create_directories(machine.firmwareFolder());
  // The registry's second line has only two tabs, so it is not a record, and idText(10) and
  // idText(11) stay free.
  writeFileText(machine.registry(), line(1, 2, 3, "/old/a.uf2") + idText(10) + "\t" + idText(11) + "\t\n");
  // An image whose record was lost still holds its ids; only names ending in ".uf2" are images.
  writeFileText(machine.firmwareFolder() / "lost.uf2", uf2Image(idText(4), idText(5), idText(6)));
  writeFileText(machine.firmwareFolder() / "other.UF2", uf2Image(idText(7), idText(8), idText(9)));
  writeFileText(machine.firmwareFolder() / "blank.uf2", uf2Image());
  // Ids are drawn three at a time, and a draw is rejected as a whole. (1, 20, 21) holds a registry
  // id, (22, 5, 23) an id from lost.uf2, (0, 24, 25) an all-zero id and (26, 27, 26) a repeat. (7,
  // 10, 28) is free, since other.UF2 is not scanned and idText(10) was never recorded. Five draws
  // of three make the 15 calls.
  ScriptedIds script{{idText(1), idText(20), idText(21),    // in the registry
                      idText(22), idText(5), idText(23),    // in an image
                      idText(0), idText(24), idText(25),    // all zeros
                      idText(26), idText(27), idText(26),   // repeated within the draw
                      idText(7), idText(10), idText(28)}};  // free: upper-case name, line without three tabs

  const FirmwareSlot slot = reserveFirmware(machine.slotFile("alice"), machine.places(), script.source());

  EXPECT_EQ(slot.id1 + " " + slot.id2 + " " + slot.id3, idText(7) + " " + idText(10) + " " + idText(28));
  EXPECT_EQ(script.calls, 15u);
}

TEST(ReserveFirmware, GivesUpAfterThirtyTwoUnusableDraws) {
  const FirmwareMachine machine;
  const auto slotFile = machine.slotFile("alice");
  // Every call gives idText(5), so each draw of three repeats itself and is rejected. After 32
  // draws, which is 96 calls, reservation gives up.
  ScriptedIds same{{idText(5)}};

  EXPECT_EQ(thrownMessage([&] { reserveFirmware(slotFile, machine.places(), same.source()); }),
            "could not reserve a unique firmware");
  EXPECT_EQ(same.calls, 32u * 3u);
  // Giving up leaves the registry empty and writes no slot.
  EXPECT_EQ(readFileText(machine.registry()), "");
  EXPECT_FALSE(std::filesystem::exists(slotFile));
}

TEST(ReserveFirmware, IdsAreNeverIssuedTwiceAcrossProfiles) {
  const FirmwareMachine machine;
  const std::vector<std::string> draws = {idText(1), idText(2), idText(3), idText(4), idText(5),
                                          idText(6), idText(7), idText(8), idText(9)};
  ScriptedIds forAlice{draws};
  ScriptedIds forBob{draws};
  const FirmwareSlot alice = reserveFirmware(machine.slotFile("alice"), machine.places(), forAlice.source());
  const FirmwareSlot bob = reserveFirmware(machine.slotFile("bob"), machine.places(), forBob.source());
  // The alice profile takes idText(1) to idText(3). The bob profile's identical first draw is
  // taken, so it gets idText(4) to idText(6).
  EXPECT_EQ(alice.id1, idText(1));
  EXPECT_EQ(bob.id1, idText(4));

  // Without the registry the images in the firmware folder still keep their ids taken.
  std::filesystem::remove(machine.registry());
  // With the registry gone, the two images already in the firmware folder still hold ids 1 to 6,
  // so the next profile gets idText(7). The bob profile's slot is left as it was.
  ScriptedIds forCarol{draws};
  const FirmwareSlot carol = reserveFirmware(machine.slotFile("carol"), machine.places(), forCarol.source());
  EXPECT_EQ(carol.id1, idText(7));
  EXPECT_EQ(readFirmwareSlot(machine.slotFile("bob")).id3, idText(6));
}

TEST(ReserveFirmware, RefusesToBuildOverAnImageThatIsAlreadyThere) {
  const FirmwareMachine machine;
  std::filesystem::create_directories(machine.firmwareFolder());
  const auto taken = machine.firmwareFolder() / (idText(1) + ".uf2");
  // A file already sits at idText(1) + ".uf2". It has no id block, so it does not make idText(1)
  // taken, but the new image may not be written over it.
  writeFileText(taken, "not an image");
  ScriptedIds script{{idText(1), idText(2), idText(3)}};

  EXPECT_EQ(thrownMessage([&] { reserveFirmware(machine.slotFile("alice"), machine.places(), script.source()); }),
            "firmware path is already taken");
  // The existing file is kept and no record is added, so this check comes before the registry is
  // written.
  EXPECT_EQ(readFileText(taken), "not an image");
  EXPECT_EQ(readFileText(machine.registry()), "");
}

TEST(ReserveFirmware, IdsOfAFailedBuildStayReserved) {
  const FirmwareMachine machine;
  // Without the base image, the build fails after the ids are drawn.
  std::filesystem::remove(machine.baseImage());
  const auto slotFile = machine.slotFile("alice");
  const std::vector<std::string> draws = {idText(1), idText(2), idText(3), idText(4), idText(5), idText(6)};
  ScriptedIds first{draws};

  EXPECT_EQ(thrownMessage([&] { reserveFirmware(slotFile, machine.places(), first.source()); }),
            "the verifier firmware has not been built yet");
  EXPECT_FALSE(readFirmwareSlot(slotFile).found);
  // The failed reservation still left its record in the registry, so those ids stay used. The
  // retry with the same draws skips idText(1) to idText(3) and gets idText(4).
  EXPECT_EQ(parseFirmwareRecords(readFileText(machine.registry())).size(), 1u);

  writeFileText(machine.baseImage(), uf2Image());
  ScriptedIds second{draws};
  EXPECT_EQ(reserveFirmware(slotFile, machine.places(), second.source()).id1, idText(4));
}

TEST(ReserveFirmware, AppendsANewRecordOnItsOwnLine) {
  const FirmwareMachine machine;
  std::filesystem::create_directories(machine.places().appRoot);
  const std::string cut = line(1, 2, 3, "/old/a.uf2");
  // The registry's last record lacks its final line feed. The new record must start on a new line,
  // or it would merge into the old record's path.
  writeFileText(machine.registry(), cut.substr(0, cut.size() - 1));
  ScriptedIds script{{idText(1), idText(2), idText(3), idText(4), idText(5), idText(6)}};

  reserveFirmware(machine.slotFile("alice"), machine.places(), script.source());

  const auto records = parseFirmwareRecords(readFileText(machine.registry()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "/old/a.uf2");
  EXPECT_EQ(records[1].id1 + records[1].id2 + records[1].id3, idText(4) + idText(5) + idText(6));
}

TEST(ReserveFirmware, UnopenableRegistryIsReported) {
  const FirmwareMachine machine;
  writeFileText(machine.root() / "a-file", "x");
  // The app root lies under a regular file, so the registry's folder cannot be made and its lock
  // cannot be taken.
  const FirmwarePlaces places{machine.root() / "a-file" / "HalyxDM", machine.places().programDir};
  EXPECT_EQ(thrownMessage([&] { reserveFirmware(machine.slotFile("alice"), places, randomHex); }),
            "could not lock the firmware registry");
}

// Every reservation draws the same ids first and dawdles over each draw, so reservations that
// were not kept apart by the registry lock would pick the same ids.
TEST(ReserveFirmware, ConcurrentReservationsNeverShareIds) {
  const FirmwareMachine machine;
  // Six profiles reserve at once, each from its own source that cycles through the same 18 ids
  // starting at idText(1).
  constexpr unsigned kProfiles = 6;
  std::vector<std::string> draws;
  for (unsigned i = 1; i <= 3 * kProfiles; ++i) draws.push_back(idText(i));
  std::vector<FirmwareSlot> slots(kProfiles);
  std::vector<std::string> errors(kProfiles);
  std::vector<std::thread> threads;
  for (unsigned p = 0; p < kProfiles; ++p) {
    threads.emplace_back([&, p] {
      std::size_t next = 0;
      // `next` belongs to each thread, so every reservation starts its draws at idText(1). The 5
      // ms sleep per draw widens the window in which unlocked reservations would overlap.
      const HexSource slow = [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return draws[next++ % draws.size()];
      };
      // thrownMessage turns any failure into text, so it can be checked after join instead of
      // escaping the thread.
      errors[p] = thrownMessage(
          [&] { slots[p] = reserveFirmware(machine.slotFile("p" + std::to_string(p)), machine.places(), slow); });
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> issued;
  for (unsigned p = 0; p < kProfiles; ++p) {
    EXPECT_EQ(errors[p], "") << p;
    // Serialised reservations take successive triples: the k-th one rejects k - 1 taken draws. The
    // sixth ends on idText(16) to idText(18), well within 32 draws.
    issued.insert({slots[p].id1, slots[p].id2, slots[p].id3});
  }
  // Eighteen distinct ids and six registry records show that no two reservations shared an id or
  // lost a record.
  EXPECT_EQ(issued.size(), 3u * kProfiles);
  EXPECT_EQ(parseFirmwareRecords(readFileText(machine.registry())).size(), kProfiles);
}

}  // namespace
}  // namespace halyx

// firmware_registry.h: reserving a board image for a profile. Every image prepared on this
// machine gets three ids no other prepared image uses; the machine-wide registry
// "issued-firmware.txt" remembers every issued set, and the profile's "firmware-slot.txt" names
// the image that belongs to it. The registry only grows.
//
// Both files hold record lines: id1, tab, id2, tab, id3, tab, the image's absolute path (the
// rest of the line), ending with a line feed; a carriage return before it is ignored, and lines
// without three tabs are ignored.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halyx {

// One record line.
struct FirmwareRecord {
  std::string id1;
  std::string id2;
  std::string id3;
  std::string path;
};

// A profile's prepared image: `found` when the slot file holds exactly one record, `exists` when
// it does and the image it names is a file.
struct FirmwareSlot {
  std::string id1;
  std::string id2;
  std::string id3;
  std::filesystem::path path;
  bool found = false;
  bool exists = false;
};

// Where reserving reads and writes: `appRoot` is the data root joined with "HalyxDM" (it holds
// "issued-firmware.txt" and the "firmware" folder of images), `programDir` is where the base
// image is looked for (see findBaseFirmware).
struct FirmwarePlaces {
  std::filesystem::path appRoot;
  std::filesystem::path programDir;
};

// Gives 2 * count lowercase hex characters of fresh random bytes (randomHex in production).
using HexSource = std::function<std::string(std::size_t count)>;

// The records of a registry or slot text, in order.
std::vector<FirmwareRecord> parseFirmwareRecords(std::string_view text);

// The record line for one image, line feed included.
std::string firmwareRecordLine(const FirmwareRecord& record);

// Where the image of the account whose first id is `id1` is written: the firmware folder of
// `appRoot`, file id1 + ".uf2", made absolute.
std::filesystem::path accountImagePath(const std::filesystem::path& appRoot, const std::string& id1);

// The slot at `slotFile`; a missing or unreadable file is not found.
FirmwareSlot readFirmwareSlot(const std::filesystem::path& slotFile);

// Replaces `slotFile` (durably, in one step) with the one record, creating its folder. Throws
// std::runtime_error "could not record the firmware file".
void writeFirmwareSlot(const std::filesystem::path& slotFile, const std::string& id1, const std::string& id2,
                       const std::string& id3, const std::filesystem::path& imagePath);

// The profile's image, prepared when needed. A slot whose image still carries the slot's ids is
// returned as it is. Otherwise, holding the registry's lock so that no other process issues ids
// at the same time, draws three distinct ids that are not all zeros and that neither the registry
// nor any image in the firmware folder uses, appends them to the registry, writes the image
// (writeAccountFirmware, whose errors pass through) and records the slot. Throws
// std::runtime_error: "could not lock the firmware registry", "the firmware file does not match
// the reserved account ids", "could not read the firmware registry", "could not reserve a unique
// firmware", "firmware path is already taken", "could not update the firmware registry", "could
// not record the firmware file"; std::filesystem::filesystem_error when the firmware folder cannot
// be listed or created. Ids appended before a later failure stay reserved.
FirmwareSlot reserveFirmware(const std::filesystem::path& slotFile, const FirmwarePlaces& places,
                             const HexSource& random);

}  // namespace halyx

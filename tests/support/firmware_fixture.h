// firmware_fixture.h: small stand-ins for board images and a machine's firmware places, for the
// tests of the firmware registry, the image patching and the flashing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "device/firmware_registry.h"
#include "support/temp_dir.h"

namespace halyx::test {

// A 32-character id text: `n` in lowercase hex, zero-padded (idText(0) is all zeros).
std::string idText(unsigned n);

// A UF2 image of four 512-byte blocks with the format's magics; the account-id block sits in the
// payload of the second block and carries the given ids (32 hex characters each; empty ones are
// zero bytes).
std::string uf2Image(const std::string& id1 = "", const std::string& id2 = "", const std::string& id3 = "");

// A random source that hands out the given texts in turn, starting over after the last, and
// counts how often it was asked.
struct ScriptedIds {
  std::vector<std::string> ids;
  std::size_t calls = 0;
  HexSource source();
};

// A throw-away machine: a program folder holding a blank base image, an empty data root, and
// profile folders for slot files.
class FirmwareMachine {
 public:
  FirmwareMachine();

  const FirmwarePlaces& places() const { return places_; }
  std::filesystem::path registry() const { return places_.appRoot / "issued-firmware.txt"; }
  std::filesystem::path firmwareFolder() const { return places_.appRoot / "firmware"; }
  std::filesystem::path baseImage() const { return places_.programDir / "halyx-verifier.uf2"; }
  std::filesystem::path slotFile(const std::string& profile) const;
  std::filesystem::path root() const { return dir_.path(); }

 private:
  TempDir dir_;
  FirmwarePlaces places_;
};

}  // namespace halyx::test

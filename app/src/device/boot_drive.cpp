// boot_drive.cpp: the board's boot drive among the mounted file systems of this machine.
#include "device/boot_drive.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace halyx {
namespace {

// File systems that are never a local drive even when their source names something under /dev.
bool isNetworkOrPseudo(const std::string& type) {
  static const std::vector<std::string> kTypes = {
      // network file systems
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "ceph", "glusterfs", "afs", "coda", "davfs",
      // memory and kernel file systems
      "tmpfs", "ramfs", "devtmpfs", "proc", "sysfs", "devpts", "overlay", "autofs", "cgroup", "cgroup2",
      "debugfs", "securityfs", "mqueue", "hugetlbfs",
      // user-space file systems whose source is not a disk (sshfs and the like)
      "fuse"};
  if (type.rfind("fuse.", 0) == 0) return true;
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool isLocalBlockMount(const MountEntry& entry) {
  return entry.source.rfind("/dev/", 0) == 0 && !isNetworkOrPseudo(entry.type);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Undoes the kernel's "\ooo" escapes; anything that is not a full byte escape stays as written.
std::string unescapeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xff) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    if (line[start] == ' ' || line[start] == '\t') {
      ++start;
      continue;
    }
    const auto end = line.find_first_of(" \t", start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end;
  }
  return fields;
}

std::string readProcMounts() {
  std::ifstream in("/proc/self/mounts", std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// udev writes unsafe bytes of a label in link names as "\xNN".
std::string unescapeUdevName(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto isHex = [&](std::size_t at) { return std::isxdigit(static_cast<unsigned char>(name[at])) != 0; };
    if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() && isHex(i + 2) && isHex(i + 3)) {
      out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
      i += 3;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

// The label udev recorded for the device; readable without access to the device itself.
std::string labelFromUdevLinks(const std::string& device) {
  std::error_code error;
  const auto target = std::filesystem::canonical(device, error);
  if (error) return {};
  std::filesystem::directory_iterator entry("/dev/disk/by-label", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code linkError;
    if (std::filesystem::canonical(entry->path(), linkError) == target && !linkError) {
      return unescapeUdevName(entry->path().filename().string());
    }
  }
  return {};
}

struct ProbeFree {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

std::string labelFromBlkid(const std::string& device, bool& opened) {
  const std::unique_ptr<blkid_struct_probe, ProbeFree> probe(blkid_new_probe_from_filename(device.c_str()));
  opened = probe != nullptr;
  if (!probe) return {};
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL);
  if (blkid_do_safeprobe(probe.get()) != 0) return {};
  const char* label = nullptr;
  std::size_t length = 0;
  if (blkid_probe_lookup_value(probe.get(), "LABEL", &label, &length) != 0 || label == nullptr) return {};
  return std::string(label, strnlen(label, length));
}

std::string systemVolumeLabel(const std::string& device) {
  bool opened = false;
  std::string label = labelFromBlkid(device, opened);
  if (!opened) return labelFromUdevLinks(device);
  return label;
}

}  // namespace

std::vector<MountEntry> parseMountTable(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto fields = splitFields(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (fields.size() < 3) continue;
    entries.push_back({unescapeField(fields[0]), unescapeField(fields[1]), unescapeField(fields[2])});
  }
  return entries;
}

DriveProbe systemDriveProbe() { return {readProcMounts, systemVolumeLabel}; }

std::filesystem::path findBootDrive(const DriveProbe& probe) {
  for (const auto& entry : parseMountTable(probe.mountTable())) {
    if (!isLocalBlockMount(entry)) continue;
    // The marker file is checked before the label so that no other disk is probed every frame.
    std::error_code error;
    if (!std::filesystem::is_regular_file(entry.mountPoint / "INFO_UF2.TXT", error)) continue;
    if (equalsIgnoringCase(probe.volumeLabel(entry.source), "RP2350")) return entry.mountPoint;
  }
  return {};
}

std::filesystem::path findBootDrive() { return findBootDrive(systemDriveProbe()); }

}  // namespace halyx

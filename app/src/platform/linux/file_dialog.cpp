// file_dialog.cpp: the desktop's open-file dialog on Linux: zenity or kdialog, found on PATH and
// started with posix_spawn; the chosen path comes back on its standard output.
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/process.h"

namespace halyx {
namespace {

// A dialog's answer is one path; anything longer than this is not one.
constexpr std::size_t kLongestAnswer = 64 * 1024;

// Only ASCII letters are changed, so the result never depends on the locale: ".PNG" becomes
// ".png", while any other byte stays as it is.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The executable `name` in a folder of PATH, or empty.
std::string findOnPath(const std::string& name) {
  // Splits PATH at each ':' and returns the first folder holding an executable `name`, checked in
  // PATH order. Empty entries are skipped rather than read as the current folder. With
  // "/usr/bin:/bin" it tries "/usr/bin/zenity", then "/bin/zenity". After the last piece, `start`
  // becomes size + 1 and the loop ends.
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string folders = path;
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// An unset or empty HOME falls back to the working folder, so the dialog always gets some place to
// start.
std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::filesystem::path(home) : std::filesystem::current_path();
}

// Runs `argv` with its standard output on a pipe and returns what it wrote, or nothing when it
// could not start or did not exit with status 0 (a cancelled dialog exits with 1).
std::optional<std::string> runForOutput(const std::vector<std::string>& argv) {
  // Both pipe ends are close-on-exec. The dup2 copy on descriptor 1 does not carry that flag, so
  // the child keeps only its standard output. The parent closes the write end right after the
  // spawn, so the read loop sees end-of-file once the child exits. `args[0]` must be a full path
  // because posix_spawn does not search PATH. `env` holds the strings `envp` points into until the
  // spawn is done.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = environmentEntries();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (started != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // The pipe is still drained past the cap, so a child writing too much never blocks and can be
    // reaped. The text stops growing once it reaches kLongestAnswer, and reaching that counts as
    // failure below.
    if (text.size() < kLongestAnswer) text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  // Retrying on EINTR makes sure the child is always reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() >= kLongestAnswer) return std::nullopt;
  return text;
}

}  // namespace

// Each pattern loses its leading '*', so "*.jpg" is compared as ".jpg". "photo.JPG" matches, and a
// name with no extension gives "" and never matches.
bool hasPictureExtension(const std::filesystem::path& path) {
  const std::string extension = lowerCase(path.extension().string());
  for (const char* pattern : kPicturePatterns) {
    if (extension == std::string(pattern).substr(1)) return true;
  }
  return false;
}

// The patterns are joined with spaces, as in "*.png *.jpg *.jpeg *.bmp *.gif". The trailing "/"
// marks the start path as a folder.
std::vector<std::string> pictureDialogArguments(const std::string& program, const std::string& executable,
                                                const std::string& title, const std::filesystem::path& startDir) {
  std::string patterns;
  for (const char* pattern : kPicturePatterns) patterns += (patterns.empty() ? "" : " ") + std::string(pattern);
  const std::string start = startDir.string() + "/";
  if (program == "zenity") {
    return {executable, "--file-selection", "--title=" + title, "--filename=" + start,
            "--file-filter=Pictures | " + patterns};
  }
  if (program == "kdialog") {
    return {executable, "--title", title, "--getopenfilename", start, patterns + "|Pictures"};
  }
  return {};
}

// Zenity is tried first. Only a program missing from PATH moves on to the next one. Once a program
// has run, its answer is final, and any failure counts as Cancelled. A trailing newline is
// stripped, and an answer that is not an existing regular file is also Cancelled. The error_code
// overload keeps a failed stat from throwing.
FileChoice choosePictureFile(const std::string& title) {
  for (const std::string program : {"zenity", "kdialog"}) {
    const std::string executable = findOnPath(program);
    if (executable.empty()) continue;
    const std::optional<std::string> answer =
        runForOutput(pictureDialogArguments(program, executable, title, homeFolder()));
    if (!answer) return {FileChoice::Outcome::Cancelled, {}};
    std::string path = *answer;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return {FileChoice::Outcome::Cancelled, {}};
    return {FileChoice::Outcome::Chosen, path};
  }
  return {FileChoice::Outcome::NoDialog, {}};
}

}  // namespace halyx

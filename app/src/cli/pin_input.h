// pin_input.h: where halyx gets a PIN, and a yes from the person: the terminal with echo off, or
// an owner-only file. Never an argument or the environment, which other processes can read. A
// PIN lives only in wiped memory.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/crypto/secret.h"

namespace halyx::cli {

// A request that cannot be answered the way it was made (no terminal to ask on): a usage error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first line of `file` (without its line end). Throws "cannot read the PIN file <file>",
// "the PIN file <file> must be a regular file owned by you", "the PIN file <file> can be read or
// written by others; make it owner-only (chmod 600)" and "the PIN file <file> is empty".
SecretBytes readPinFile(const std::filesystem::path& file);

// Asks for a PIN on the controlling terminal with echo off; with `confirm` it asks twice and
// throws "The PINs do not match." when the answers differ. Throws UsageError when there is no
// terminal.
SecretBytes askPin(const std::string& prompt, bool confirm);

// The PIN from `pinFile` when one is named, else from the terminal.
SecretBytes pinFrom(const std::string& pinFile, const std::string& prompt, bool confirm);

// Throws UsageError when there is no terminal to ask on.
void requireTerminal();

// Asks `question` on the terminal and returns whether the answer starts with y or Y. Throws
// UsageError when there is no terminal.
bool askYes(const std::string& question);

}  // namespace halyx::cli

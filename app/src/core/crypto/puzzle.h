// puzzle.h: the solver for the relay's sign-up puzzle, a hashcash-style proof of work: the
// smallest n whose lowercase hex, appended to the challenge, gives a SHA-256 digest that starts
// with at least `bits` zero bits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace halyx {

// Asked about every few milliseconds while the search runs; true stops it.
using StopRequested = std::function<bool()>;

// The hex text of the smallest n that meets `bits`, searched on every core. Throws
// std::runtime_error "The relay asked for an unreasonable sign-up puzzle." when `bits`, taken as
// unsigned, exceeds 28, and "The sign-up puzzle was cancelled." soon after `stop` returns true.
// Up to about 2^28 hashes at 28 bits: call it on the Worker thread, never on the UI thread.
std::string solveSignupPuzzle(std::string_view challenge, std::int32_t bits,
                              const StopRequested& stop = {});

// Leading zero bits of a 32-byte digest, most significant bit of the first byte first.
int leadingZeroBits(const std::uint8_t* digest);

}  // namespace halyx

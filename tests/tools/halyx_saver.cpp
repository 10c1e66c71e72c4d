// halyx_saver.cpp: saves a halyx file over and over for the crash-safety test, which kills it at
// random moments. Opens the file (no PIN, no TPM), then saves {"n": n + 1, ...} for ever and
// prints each n once its save has returned.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/vault/halyx_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: halyx_saver <halyx.json>\n");
    return 2;
  }
  halyx::HalyxFile file(argv[1], halyx::TpmConfig{});
  const halyx::SecretBytes text = file.open("");
  long n = nlohmann::json::parse(text.begin(), text.end()).at("n").get<long>();
  // A body of some size, so that a kill often lands inside the write.
  const std::string padding(64 * 1024, 'p');
  while (true) {
    ++n;
    file.save({{"n", n}, {"padding", padding}});
    std::printf("%ld\n", n);
    std::fflush(stdout);
  }
}

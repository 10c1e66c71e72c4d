// Crash safety of saves: a process saving in a loop is killed with SIGKILL at random moments, and
// after every kill the file must open and hold the last state it reported or the one after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/vault/halyx_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

using nlohmann::json;

constexpr int kKills = 200;

// The last complete line of the saver's output as a number; -1 when there is none.
long lastReported(const std::string& output) {
  const auto end = output.rfind('\n');
  if (end == std::string::npos) return -1;
  const auto start = output.rfind('\n', end == 0 ? 0 : end - 1);
  return std::stol(output.substr(start == std::string::npos || start == end ? 0 : start + 1));
}

long savedNumber(const std::filesystem::path& path) {
  HalyxFile file(path, TpmConfig{});
  const SecretBytes text = file.open("");
  return json::parse(text.begin(), text.end()).at("n").get<long>();
}

TEST(HalyxFileCrash, AKilledSaveLeavesThePreviousOrTheNewState) {
  test::TempDir dir;
  const auto path = dir.path() / "halyx.json";
  {
    HalyxFile file(path, TpmConfig{});
    file.create(json{{"n", 0}}, "", false, std::nullopt);
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 4000);
  long previous = 0;
  for (int round = 0; round < kKills; ++round) {
    long reported = -1;
    {
      test::SpawnedProcess saver({HALYX_SAVER_EXECUTABLE, path.string()}, test::cleanEnvironment());
      ASSERT_TRUE(saver.waitForOutput("\n")) << "round " << round << ": the saver never saved";
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      kill(saver.pid(), SIGKILL);
      reported = lastReported(saver.readToEnd());
    }
    ASSERT_GT(reported, previous) << "round " << round;
    const long saved = savedNumber(path);
    ASSERT_TRUE(saved == reported || saved == reported + 1)
        << "round " << round << ": reported " << reported << ", file holds " << saved;
    previous = saved;
  }
}

}  // namespace
}  // namespace halyx

// The halyxdm program as a user starts it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

const std::string kHalyxdm = HALYXDM_EXECUTABLE;

// A copy of halyxdm in its own folder, so a "halyxdm.env" can sit beside it.
struct Installed {
  test::TempDir dir;
  std::filesystem::path exe = dir.path() / "bin" / "halyxdm";
  std::filesystem::path data = dir.path() / "data";

  Installed() {
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(kHalyxdm, exe);
  }
  void writeEnvFile(const std::string& text) const {
    std::ofstream(exe.parent_path() / "halyxdm.env") << text;
  }
  test::ProcessResult run(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {}) const {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = test::cleanEnvironment({"LOCALAPPDATA=" + data.string()});
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return test::runProcess(argv, env);
  }
};

TEST(Halyxdm, PrintConfigShowsDataDirectoryAndRelaySettings) {
  Installed installed;
  installed.writeEnvFile(
      "# a self-hosted relay\n"
      "HALYX_DUZ_RELAY_URL = \"https://127.0.0.2:8443/\"\n"
      "HALYX_DUZ_RELAY_SIGNING_KEY=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
      "HALYX_MAIL_URL=http://mail.example\n");
  const auto result = installed.run({"--print-config", "--profile", "work"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string expectedDir = (installed.data / "HalyxDM" / "profiles" / "work").string();
  EXPECT_NE(result.out.find("profile: work\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("data directory: " + expectedDir + "\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("relay Local:\n  url: (not set)\n  enabled: no\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("relay Skyhold:\n  url: https://127.0.0.2:8443\n  enabled: yes\n"
                            "  pins: not set\n  signing key: set\n  tor: "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("mail store:\n  url: http://mail.example\n  enabled: yes\n"
                            "  pins: not set\n  signing key: not set\n  tor: not checked\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("AAAAAAAA"), std::string::npos) << "the key itself is never shown";
  EXPECT_FALSE(std::filesystem::exists(installed.data)) << "printing creates no folders";
}

TEST(Halyxdm, PrintConfigSaysWhenNoRelayIsConfigured) {
  Installed installed;
  const auto result = installed.run({"--print-config"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("relay Skyhold:\n  url: (not set)\n  enabled: no\n  pins: not set\n"
                            "  signing key: not set\n"
                            "  tor: No relay is configured. Set HALYX_DUZ_RELAY_URL.\n"),
            std::string::npos)
      << result.out;
}

TEST(Halyxdm, EnvironmentOverridesTheEnvFile) {
  Installed installed;
  installed.writeEnvFile("HALYX_DUZ_RELAY_URL=https://file.example\n");
  const auto result =
      installed.run({"--print-config"}, {"HALYX_DUZ_RELAY_URL=http://env.example"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("url: http://env.example\n  enabled: no\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("tor: Relay URL must be HTTPS. Tor is required.\n"), std::string::npos)
      << result.out;
}

TEST(Halyxdm, UnknownOptionIsAOneLineErrorWithExitCodeTwo) {
  Installed installed;
  const auto result = installed.run({"--frobnicate"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "halyxdm: unknown option --frobnicate (try --help)\n");
  EXPECT_TRUE(result.out.empty());
}

TEST(Halyxdm, HelpAndVersion) {
  Installed installed;
  const auto help = installed.run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: halyxdm")) << help.out;
  const auto version = installed.run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("halyxdm ")) << version.out;
}

TEST(Halyxdm, WithoutADisplayItSaysSoAndStartsNothing) {
  Installed installed;
  for (const std::string display : {"", ":987"}) {
    std::vector<std::string> env;
    const auto base = test::cleanEnvironment({"LOCALAPPDATA=" + installed.data.string()});
    for (const std::string& entry : base) {
      if (!entry.starts_with("DISPLAY=")) env.push_back(entry);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    const auto result = test::runProcess({installed.exe.string(), "--profile", "work"}, env,
                                         std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 1) << "DISPLAY=" << display << "\n" << result.err;
    EXPECT_EQ(result.err,
              "Halyx DM needs a graphical display: DISPLAY is not set or its X server cannot be "
              "reached.\n")
        << "DISPLAY=" << display;
    EXPECT_FALSE(std::filesystem::exists(installed.data)) << "no profile folder was made";
  }
}

}  // namespace
}  // namespace halyx

// The viewer trust record in the account's body: it survives a save and load, and entries that do
// not read are dropped without failing the load.
#include <gtest/gtest.h>

#include "core/communities/viewer_trust.h"
#include "core/crypto/encoding.h"
#include "core/state/account_state.h"
#include "support/sample_account.h"

namespace halyx {
namespace {

TEST(ViewerTrust, SurvivesSavingAndLoadingTheAccount) {
  AccountState state = test::newAccount("alice");
  state.viewerTrust.firstKeys["bob"] = Bytes(32, 1);
  // The entry holds version 3, a checkedAt time in milliseconds, and one device id paired with its
  // 32-byte key.
  state.viewerTrust.checked["bob"] = {3, 1700000000000, {{std::string(32, 'a'), Bytes(32, 2)}}};
  // A warned entry here is the username, a space and a 32-character id; it must come back
  // unchanged.
  state.viewerTrust.warned = {"bob " + std::string(32, 'b')};
  const SecretBytes body = serializeState(state);
  // The state is serialized to SecretBytes and parsed back through the JSON the account body uses,
  // so the three parts of viewerTrust below are compared after a real round trip.
  const AccountState loaded = loadState(nlohmann::json::parse(body.begin(), body.end()));
  EXPECT_EQ(loaded.viewerTrust.firstKeys, state.viewerTrust.firstKeys);
  ASSERT_EQ(loaded.viewerTrust.checked.count("bob"), 1u);
  const CheckedViewer& bob = loaded.viewerTrust.checked.at("bob");
  EXPECT_EQ(bob.version, 3u);
  EXPECT_EQ(bob.checkedAt, 1700000000000);
  EXPECT_EQ(bob.devices, state.viewerTrust.checked.at("bob").devices);
  EXPECT_EQ(loaded.viewerTrust.warned, state.viewerTrust.warned);
}

// Each bad entry is dropped on its own: bob keeps one of two devices because "short" is no key and
// "x" is no id; carol goes because "at" is text; "Not Valid" goes as a name; dave's 31-byte key is
// refused; and the number 4 leaves warned.
TEST(ViewerTrust, DropsEntriesThatDoNotReadAndToleratesAnOlderBody) {
  const std::string key = base64Encode(Bytes(32, 1));
  const nlohmann::json body = {
      {"viewer_trust",
       {{"checked",
         {{"bob", {{"at", 5}, {"devices", {{{"dsk", key}, {"id", std::string(32, 'a')}}, {{"dsk", "short"}, {"id", "x"}}}},
                   {"version", 2}}},
          {"carol", {{"at", "soon"}, {"devices", nlohmann::json::array()}, {"version", 1}}},
          {"Not Valid", {{"at", 1}, {"devices", nlohmann::json::array()}, {"version", 1}}}}},
        {"first_keys", {{"bob", key}, {"dave", base64Encode(Bytes(31, 1))}}},
        {"warned", {"bob x", 4}}}}};
  // readViewerTrust reads the viewer_trust member of the whole account body, not that member
  // alone.
  const ViewerTrust trust = readViewerTrust(body);
  ASSERT_EQ(trust.checked.size(), 1u);
  EXPECT_EQ(trust.checked.at("bob").devices.size(), 1u);
  EXPECT_EQ(trust.firstKeys.size(), 1u);
  EXPECT_EQ(trust.warned, std::vector<std::string>{"bob x"});
  // A body with no viewer_trust member yields an empty record instead of failing the load.
  EXPECT_TRUE(readViewerTrust(nlohmann::json::object()).checked.empty());
}

}  // namespace
}  // namespace halyx

// relay_device_owner_test.cpp: which account owns a device key at the relay, driven in-process on
// a real SQLite store: listing a key reserves nothing until its device logs in or its link is
// completed; afterwards only the owner lists it, logs in with it and decides what reaches its
// queue; and a store written before keys had owners opens with its accounts and tokens intact.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/wire/link_offer.h"
#include "in_process_relay.h"
#include "support/temp_dir.h"

namespace halyx::test {
namespace {


// The signed list of `account` at `version` naming its own devices and then the keys `others`.
std::string listWith(const TestAccount& account, std::uint64_t version, const std::vector<Bytes>& others) {
  // The account's own devices come first, in order, followed by the foreign keys. Each entry's ID
  // is derived from its key, and the whole list is signed with the account's own key, so the relay
  // receives a validly signed list naming keys the account does not hold.
  DeviceList list{account.mailbox, account.aik.publicKey, version, 1700000000000, {}, account.user};
  for (const Ed25519KeyPair& device : account.devices) {
    list.devices.push_back({deviceIdFromKey(device.publicKey), device.publicKey, "device", 1});
  }
  for (const Bytes& key : others) list.devices.push_back({deviceIdFromKey(key), key, "device", 1});
  return nlohmann::json(makeDeviceList(list, account.aik.secretKey)).dump();
}

std::string postBody(const std::string& to, const std::string& blob) {
  return nlohmann::json{{"messages", {{{"to", to}, {"blob", blob}}}}}.dump();
}

// The blobs of a device's page of queued messages.
std::vector<std::string> blobsOf(const TunnelAnswer& answer) {
  // Collects the blob strings in page order. field() supplies the messages array.
  std::vector<std::string> blobs;
  for (const auto& entry : field(answer, "messages")) blobs.push_back(entry.at("blob").get<std::string>());
  return blobs;
}

class DeviceOwner : public InProcessRelay {
 protected:
  DeviceOwner() : InProcessRelay(RelayPolicy{kAuthority, 2}) {}

  TunnelAnswer call(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& token = "") {
    return inner()(method, path, body, token);
  }
  // A token of `account`'s device `device`, its challenge naming that account.
  std::string login(const TestAccount& account, int device = 0) {
    // Names the account in the login challenge, which is what lets a key that several lists
    // contain resolve to one account. The tests treat an empty token as a refused login.
    return tokenOf(requestToken(inner(), kAuthority, account, device, account.mailbox));
  }
};

// Mallory, carol and alice all list alice's key. An unnamed login is then ambiguous (409). Naming
// alice logs in and makes her the key's owner. After that, mallory can neither relist the key nor
// log in with it, while unnamed logins go to alice.
TEST_F(DeviceOwner, AKeyListedByAnotherAccountFirstStillGoesToTheAccountItsDeviceLogsInTo) {
  const TestAccount alice("alice", 1);
  const TestAccount mallory("mallory", 1);
  const TestAccount carol("carol", 1);
  const Bytes& aliceKey = alice.devices[0].publicKey;
  ASSERT_EQ(publish(inner(), listWith(mallory, 1, {aliceKey})).status, 200);
  ASSERT_EQ(publish(inner(), listWith(carol, 1, {aliceKey})).status, 200) << "listing reserves nothing";
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);

  const TunnelAnswer unnamed = requestToken(inner(), kAuthority, alice, 0);
  EXPECT_EQ(unnamed.status, 409) << "three accounts list the key and the device named none";
  EXPECT_EQ(field(unnamed, "error"), "device_ambiguous");
  // This account has no devices and never published, so naming it matches no list that holds the
  // key.
  EXPECT_EQ(field(requestToken(inner(), kAuthority, alice, 0, TestAccount("x", 0).mailbox), "error"), "unknown_device");

  const std::string token = login(alice);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(call("GET", "/v1/messages", "", token).status, 200);
  EXPECT_EQ(store.deviceOwner(alice.deviceId(0)).value_or(""), alice.mailbox);

  const TunnelAnswer relisted = publish(inner(), listWith(mallory, 2, {aliceKey}));
  EXPECT_EQ(relisted.status, 409);
  EXPECT_EQ(field(relisted, "error"), "device_taken");
  EXPECT_EQ(field(requestToken(inner(), kAuthority, alice, 0, mallory.mailbox), "error"), "device_taken");
  EXPECT_FALSE(tokenOf(requestToken(inner(), kAuthority, alice, 0)).empty())
      << "an owned key logs in to its owner without naming it";
  EXPECT_EQ(publish(inner(), mallory.listBody(2)).status, 200) << "mallory's own devices stay hers";
  EXPECT_EQ(publish(inner(), alice.listBody(2)).status, 200) << "the owner publishes its next list";
}

// A new computer's offer for its device key, signed with that key.
std::string offerBody(const Ed25519KeyPair& device, const std::string& linkId) {
  const LinkOfferRecord offer{deviceIdFromKey(device.publicKey), "Laptop", device.publicKey, linkId};
  return nlohmann::json(makeLinkOffer(offer, device.secretKey)).dump();
}

// Alice first lists only device 0 and logs in. Mallory lists the laptop key, which is allowed
// while no one owns it. Completing alice's link makes her the owner before the laptop ever logs
// in, so mallory's relisting, her own link completion and a login naming her all fail with
// device_taken.
TEST_F(DeviceOwner, AKeyClaimedThroughALinkCannotBeListedOrLinkedByAnotherAccount) {
  const TestAccount alice("alice", 2);  // device 1 is the new computer
  const TestAccount mallory("mallory", 1);
  const Bytes& laptop = alice.devices[1].publicKey;
  ASSERT_EQ(publish(inner(), alice.listBody(1, {0})).status, 200);
  const std::string aliceToken = login(alice);
  ASSERT_EQ(publish(inner(), listWith(mallory, 1, {laptop})).status, 200);
  const std::string malloryToken = login(mallory);
  const std::string complete = "/v1/link/" + alice.deviceId(1) + "/complete";
  const std::string note = R"({"note":"bm90ZQ=="})";

  ASSERT_EQ(call("POST", "/v1/link", offerBody(alice.devices[1], randomHex(16))).status, 200);
  ASSERT_EQ(publish(inner(), alice.listBody(2)).status, 200);
  // The note is sent as a base64 string. Completion needs alice's version 2 list, which names the
  // laptop.
  ASSERT_EQ(call("POST", complete, note, aliceToken).status, 200);
  EXPECT_EQ(store.deviceOwner(alice.deviceId(1)).value_or(""), alice.mailbox) << "owned before the device ever logged in";

  EXPECT_EQ(field(publish(inner(), listWith(mallory, 2, {laptop})), "error"), "device_taken");
  ASSERT_EQ(call("POST", "/v1/link", offerBody(alice.devices[1], randomHex(16))).status, 200);
  const TunnelAnswer taken = call("POST", complete, note, malloryToken);
  EXPECT_EQ(taken.status, 409) << "mallory's earlier list still names the key";
  EXPECT_EQ(field(taken, "error"), "device_taken");
  EXPECT_EQ(field(requestToken(inner(), kAuthority, alice, 1, mallory.mailbox), "error"), "device_taken");
  EXPECT_FALSE(tokenOf(requestToken(inner(), kAuthority, alice, 1)).empty());
}

// Mallory lists alice's key and closes her requests to everyone. Bob's first blob, sent while the
// key has no owner, never reaches alice. Once alice owns the key, bob's second blob arrives, and
// from then on only alice's rules apply.
TEST_F(DeviceOwner, AKeyTwoAccountsListServesOnlyItsOwner) {
  const TestAccount alice("alice", 1);
  const TestAccount mallory("mallory", 1);
  const TestAccount bob("bob", 1);
  const std::string x = alice.deviceId(0);
  ASSERT_EQ(publish(inner(), listWith(mallory, 1, {alice.devices[0].publicKey})).status, 200);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  ASSERT_EQ(publish(inner(), bob.listBody(1)).status, 200);
  const std::string malloryToken = login(mallory);
  const std::string bobToken = login(bob);

  // While nobody owns the key, what either listing account refuses does not reach it.
  ASSERT_EQ(call("PUT", "/v1/requests", R"({"open":false,"allow":[]})", malloryToken).status, 200);
  ASSERT_EQ(call("POST", "/v1/messages", postBody(x, "AQ=="), bobToken).status, 200);
  const std::string aliceToken = login(alice);
  EXPECT_TRUE(blobsOf(call("GET", "/v1/messages", "", aliceToken)).empty());

  // Once alice owns it, her rules alone decide, and her token acts only for her.
  ASSERT_EQ(call("POST", "/v1/messages", postBody(x, "Ag=="), bobToken).status, 200);
  EXPECT_EQ(blobsOf(call("GET", "/v1/messages", "", aliceToken)), std::vector<std::string>{"Ag=="});
  // Bob allows only mallory. Alice's post is then dropped, which shows that her token sends as
  // alice even though mallory's list names her key.
  ASSERT_EQ(call("PUT", "/v1/requests", nlohmann::json{{"open", false}, {"allow", {mallory.mailbox}}}.dump(), bobToken)
                .status,
            200);
  ASSERT_EQ(call("POST", "/v1/messages", postBody(bob.deviceId(0), "Aw=="), aliceToken).status, 200);
  EXPECT_TRUE(blobsOf(call("GET", "/v1/messages", "", bobToken)).empty()) << "alice's post is not mallory's";
  // Prekeys uploaded with alice's token are stored under alice only, never under mallory, who also
  // lists the key.
  ASSERT_EQ(call("PUT", "/v1/prekeys", alice.prekeyBody(0, 5), aliceToken).status, 200);
  EXPECT_TRUE(store.prekeyBundles(mallory.mailbox).empty());
  EXPECT_EQ(store.prekeyBundles(alice.mailbox).size(), 1u);
  EXPECT_EQ(field(requestToken(inner(), kAuthority, alice, 0, mallory.mailbox), "error"), "device_taken");
}

// Alice and mallory both list the laptop key. Mallory dropping it keeps the queue, and bob's first
// blob is still read after the laptop logs in. When alice, the owner, drops it, the laptop's token
// stops working, ownership is cleared, and the queued second blob is gone when mallory later lists
// and logs in with the key.
TEST_F(DeviceOwner, AQueueStaysWhileAnyAccountListsItsDeviceAndGoesWhenItsOwnerRevokesIt) {
  const TestAccount alice("alice", 2);
  const TestAccount mallory("mallory", 1);
  const TestAccount bob("bob", 1);
  const Bytes& laptop = alice.devices[1].publicKey;
  const std::string x = alice.deviceId(1);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  ASSERT_EQ(publish(inner(), listWith(mallory, 1, {laptop})).status, 200);
  ASSERT_EQ(publish(inner(), bob.listBody(1)).status, 200);
  const std::string bobToken = login(bob);

  ASSERT_EQ(call("POST", "/v1/messages", postBody(x, "AQ=="), bobToken).status, 200);
  ASSERT_EQ(publish(inner(), mallory.listBody(2)).status, 200);
  const std::string laptopToken = login(alice, 1);
  EXPECT_EQ(blobsOf(call("GET", "/v1/messages", "", laptopToken)), std::vector<std::string>{"AQ=="})
      << "one of two listing accounts dropped the device";

  ASSERT_EQ(call("POST", "/v1/messages", postBody(x, "Ag=="), bobToken).status, 200);
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0})).status, 200);
  EXPECT_EQ(call("GET", "/v1/messages", "", laptopToken).status, 401) << "revoked by its owner";
  EXPECT_FALSE(store.deviceOwner(x).has_value());
  // The revoked key is nobody's now; the account that lists it next finds its old queue gone.
  ASSERT_EQ(publish(inner(), listWith(mallory, 3, {laptop})).status, 200);
  const std::string relisted = tokenOf(requestToken(inner(), kAuthority, alice, 1, mallory.mailbox));
  const TunnelAnswer page = call("GET", "/v1/messages", "", relisted);
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(blobsOf(page).empty());
}

// The tables as the relay kept them while a device key belonged to the first account listing it.
constexpr const char* kPreviousSchema = R"sql(
CREATE TABLE tunnel_keys (
  id INTEGER PRIMARY KEY, public_key BLOB NOT NULL, secret_key BLOB NOT NULL,
  created_at INTEGER NOT NULL, use_until INTEGER NOT NULL);
CREATE TABLE tunnel_calls (enc BLOB PRIMARY KEY, keep_until INTEGER NOT NULL);
CREATE INDEX tunnel_calls_keep ON tunnel_calls (keep_until);
CREATE TABLE accounts (
  mailbox TEXT PRIMARY KEY, aik BLOB NOT NULL, version INTEGER NOT NULL, user TEXT UNIQUE,
  list_json TEXT NOT NULL, verifier_key BLOB);
CREATE TABLE devices (
  device TEXT PRIMARY KEY, mailbox TEXT NOT NULL, dsk BLOB NOT NULL, position INTEGER NOT NULL);
CREATE INDEX devices_mailbox ON devices (mailbox);
CREATE TABLE prekeys (
  mailbox TEXT NOT NULL, device TEXT NOT NULL, blob_json TEXT NOT NULL, PRIMARY KEY (mailbox, device));
CREATE TABLE account_records (
  mailbox TEXT NOT NULL, kind TEXT NOT NULL, record_json TEXT NOT NULL, PRIMARY KEY (mailbox, kind));
CREATE TABLE tokens (
  hash BLOB PRIMARY KEY, device TEXT NOT NULL, mailbox TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE INDEX tokens_expiry ON tokens (expires_at);
CREATE TABLE pin_tries (user TEXT PRIMARY KEY, wrong INTEGER NOT NULL, window_end INTEGER NOT NULL);
CREATE TABLE link_offers (
  code TEXT PRIMARY KEY, link_id_hash BLOB NOT NULL UNIQUE, name TEXT NOT NULL, dsk BLOB NOT NULL,
  expires_at INTEGER NOT NULL, done INTEGER NOT NULL, mailbox TEXT NOT NULL, note TEXT NOT NULL,
  list_json TEXT NOT NULL);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT, device TEXT NOT NULL, stored_at INTEGER NOT NULL, size INTEGER NOT NULL,
  blob BLOB NOT NULL);
CREATE INDEX messages_queue ON messages (device, id, size);
CREATE INDEX messages_age ON messages (stored_at);
CREATE TABLE message_drops (device TEXT PRIMARY KEY, dropped INTEGER NOT NULL);
CREATE TABLE reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT, reporter TEXT NOT NULL, reported TEXT NOT NULL, reason TEXT NOT NULL,
  time INTEGER NOT NULL);
CREATE INDEX reports_pair ON reports (reporter, reported, time);
)sql";

// A store file with the previous tables, filled through SQL with bound values.
class PreviousStore {
 public:
  // sqlite3_exec runs all the schema statements at once. Failures are reported without stopping,
  // and the SQLite error text goes into the message.
  explicit PreviousStore(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, kPreviousSchema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~PreviousStore() { sqlite3_close(db_); }
  // Copying is deleted so only one object ever closes the handle.
  PreviousStore(const PreviousStore&) = delete;
  PreviousStore& operator=(const PreviousStore&) = delete;

  // Runs `sql` once with the texts and byte strings bound in order.
  void run(const char* sql, const std::vector<std::variant<std::string, Bytes, std::int64_t>>& values) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      if (const auto* text = std::get_if<std::string>(&values[i])) {
        sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else if (const auto* bytes = std::get_if<Bytes>(&values[i])) {
        sqlite3_bind_blob(stmt, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(values[i]));
      }
    }
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }
  // The account's row and one devices row per device, each device held by `holder` (the account
  // itself, or one that listed the key first).
  void account(const TestAccount& account, const std::vector<std::pair<const TestAccount*, int>>& devices) {
    std::vector<Bytes> foreign;
    for (const auto& [holder, index] : devices) {
      if (holder != &account) foreign.push_back(holder->devices[static_cast<std::size_t>(index)].publicKey);
    }
    run("INSERT INTO accounts (mailbox, aik, version, user, list_json) VALUES (?, ?, 1, ?, ?)",
        {account.mailbox, account.aik.publicKey, account.user, listWith(account, 1, foreign)});
    std::int64_t position = 0;
    for (const auto& [holder, index] : devices) {
      run("INSERT INTO devices (device, mailbox, dsk, position) VALUES (?, ?, ?, ?)",
          {holder->deviceId(index), account.mailbox, holder->devices[static_cast<std::size_t>(index)].publicKey,
           position++});
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// The store is written in the earlier layout. Alice's device 0 has a token and device 1 never
// logged in. Bob's device 0 has a finished link offer (done = 1). Mallory's row holds carol's key.
// Alice also has one queued 1-byte blob.
TEST(DeviceOwnerStore, AStoreOfThePreviousVersionOpensWithItsAccountsTokensAndQueues) {
  const TempDir dir;
  const auto file = dir.path() / "store.sqlite";
  const TestAccount alice("alice", 2);  // device 0 logged in; device 1 never did
  const TestAccount bob("bob", 1);      // device 0 joined through a link
  const TestAccount carol("carol", 1);  // her key was listed first by mallory
  const TestAccount mallory("mallory", 0);
  const std::int64_t now = 1700000000000;
  const std::string aliceToken = randomHex(32);
  {
    PreviousStore previous(file);
    previous.account(alice, {{&alice, 0}, {&alice, 1}});
    previous.account(bob, {{&bob, 0}});
    previous.account(mallory, {{&carol, 0}});
    // Only the SHA-256 of the token is stored, and it expires one hour after `now`.
    previous.run("INSERT INTO tokens (hash, device, mailbox, expires_at) VALUES (?, ?, ?, ?)",
                 {sha256(aliceToken), alice.deviceId(0), alice.mailbox, now + 3600 * 1000});
    // Values are given by column position: code (bob's device ID), a random link-ID hash, the
    // name, the key, an expiry one minute ahead, done, the mailbox, an empty note and an empty
    // list.
    previous.run("INSERT INTO link_offers VALUES (?, ?, 'Laptop', ?, ?, 1, ?, '', '{}')",
                 {bob.deviceId(0), randomBytes(32), bob.devices[0].publicKey, now + 60 * 1000, bob.mailbox});
    previous.run("INSERT INTO messages (device, stored_at, size, blob) VALUES (?, ?, 1, ?)",
                 {alice.deviceId(0), now, Bytes{7}});
  }

  // The store is opened twice, so a file that was already converted on the first opening must give
  // the same accounts, list and owners on the second. Owners come only from a live token or a
  // finished link. Keys that were only listed stay ownerless.
  for (int opening = 0; opening < 2; ++opening) {
    SqliteStore store(file);
    const auto stored = store.account(alice.mailbox);
    ASSERT_TRUE(stored) << opening;
    ASSERT_EQ(stored->devices.size(), 2u);
    EXPECT_EQ(stored->devices[0].id, alice.deviceId(0));
    EXPECT_EQ(stored->devices[1].id, alice.deviceId(1));
    EXPECT_EQ(stored->listJson, alice.listBody(1));
    EXPECT_EQ(store.mailboxOfUser("bob").value_or(""), bob.mailbox);
    EXPECT_EQ(store.deviceOwner(alice.deviceId(0)).value_or(""), alice.mailbox) << "it logged in";
    EXPECT_EQ(store.deviceOwner(bob.deviceId(0)).value_or(""), bob.mailbox) << "it joined through a link";
    EXPECT_FALSE(store.deviceOwner(alice.deviceId(1)).has_value()) << "listed, never logged in";
    EXPECT_FALSE(store.deviceOwner(carol.deviceId(0)).has_value()) << "only listed first";
  }

  SqliteStore store(file);
  // The API is driven directly, with the clock fixed at `now` both in the request and as the
  // second argument.
  RelayApi api(store, RelayPolicy{kAuthority, 2});
  const InnerCall call = [&](const std::string& method, const std::string& path, const std::string& body,
                             const std::string& token) { return api.handle({method, path, body, token, now}, now); };
  const TunnelAnswer page = call("GET", "/v1/messages", "", aliceToken);
  ASSERT_EQ(page.status, 200) << "a token handed out before still works";
  // The single byte 7 queued in the old store comes back base64-encoded.
  EXPECT_EQ(blobsOf(page), std::vector<std::string>{"Bw=="});
  // Alice's ownerless device 1 can log in unnamed, since only her list names that key.
  EXPECT_FALSE(tokenOf(requestToken(call, kAuthority, alice, 1)).empty());

  // Carol publishes and logs in even though mallory's old row held her key, and that login makes
  // carol its owner.
  EXPECT_EQ(publish(call, carol.listBody(1)).status, 200) << "mallory's earlier listing no longer blocks carol";
  EXPECT_FALSE(tokenOf(requestToken(call, kAuthority, carol, 0, carol.mailbox)).empty());
  const TestAccount squatter("squatter", 0);
  // All three keys now have owners, so a fresh account listing any of them is refused with
  // device_taken.
  for (const Bytes& key : {alice.devices[0].publicKey, bob.devices[0].publicKey, carol.devices[0].publicKey}) {
    EXPECT_EQ(field(publish(call, listWith(squatter, 1, {key})), "error"), "device_taken") << deviceIdFromKey(key);
  }
}

}  // namespace
}  // namespace halyx::test

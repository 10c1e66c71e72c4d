// What halyx prints and which changes between Snapshots it reports as news.
#include <gtest/gtest.h>

#include "cli/events.h"
#include "cli/output.h"

namespace halyx::cli {
namespace {

// Builds an incoming message stamped with ts, with text "text <id>", from device d2 by default. d2
// differs from the snapshot's own device d1.
StoredMessage message(const std::string& id, std::int64_t ts, bool outgoing = false, const std::string& device = "d2") {
  return StoredMessage{id, ts, outgoing, "text " + id, "Skyhold", device};
}

// An unlocked snapshot whose own device is d1, holding one conversation under handle.
Snapshot withConversation(const std::string& handle, std::vector<StoredMessage> messages) {
  Snapshot snapshot;
  snapshot.unlocked = true;
  snapshot.state.identity.deviceId = "d1";
  snapshot.state.conversations[handle] = Conversation::fromMessages(std::move(messages));
  return snapshot;
}

// Flattens results to handle:id so order and membership are compared as one list.
std::vector<std::string> idsOf(const std::vector<NewMessage>& found) {
  std::vector<std::string> ids;
  for (const auto& item : found) ids.push_back(item.handle + ":" + item.message.id);
  return ids;
}

TEST(TerminalSafe, KeepsTextAndLineEndsAndWritesControlsAndBrokenBytesVisibly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Printable text, newline and tab pass through, and well-formed multibyte UTF-8 is unchanged.
  // Every other control byte (escape, carriage return, DEL, the case labelled csi) is written as
  // literal \xNN text. So is every byte of malformed UTF-8: invalid, truncated, overlong or
  // surrogate.
  const std::vector<Case> cases = {
      {"hello", "hello"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"carriage\rreturn", "carriage\\x0dreturn"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b" "31m", "csi \\xc2\\x9b31m"},
      {"broken \xff\xfe", "broken \\xff\\xfe"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(terminalSafe(in), out) << in;
}

TEST(JsonLine, IsOneCompactLineAndSurvivesTextThatIsNotUtf8) {
  // Keys come out sorted (n before text), control bytes are escaped inside the string, and the
  // line ends with exactly one newline.
  const std::string line = jsonLine({{"text", "a\nb\x1b"}, {"n", 1}});
  EXPECT_EQ(line, "{\"n\":1,\"text\":\"a\\nb\\u001b\"}\n");
  // A byte that is not UTF-8 is replaced, so the line stays valid JSON instead of failing.
  const std::string broken = jsonLine({{"text", "bad \xff byte"}});
  EXPECT_EQ(broken, "{\"text\":\"bad \xef\xbf\xbd byte\"}\n");
}

TEST(Render, PrintsRecordsAsJsonLinesOrTheSafeText) {
  // Each add keeps one JSON record and one text line. render prints the records as JSON lines in
  // json mode, and otherwise the text lines after terminal escaping.
  Report report;
  report.add({{"contact", "bob"}}, "@bob \x1b[1m");
  report.add({{"contact", "carol"}}, "@carol");
  EXPECT_EQ(render(report, true), "{\"contact\":\"bob\"}\n{\"contact\":\"carol\"}\n");
  EXPECT_EQ(render(report, false), "@bob \\x1b[1m\n@carol\n");
}

TEST(NewMessages, FindsOnlyWhatWasStoredSinceAndSkipsUnchangedConversations) {
  const Snapshot before = withConversation("bob", {message("a", 10), message("b", 20)});
  Snapshot after = before;
  EXPECT_TRUE(newMessages(before, after).empty());

  after.state.conversations["bob"].insert(message("late", 15));  // an older clock lands in the middle
  after.state.conversations["bob"].insert(message("c", 30));
  after.state.conversations["carol"] = Conversation::fromMessages({message("x", 5)});
  // Results come per conversation in stored order: late (ts 15) before c (ts 30). A conversation
  // absent before contributes every message.
  EXPECT_EQ(idsOf(newMessages(before, after)), (std::vector<std::string>{"bob:late", "bob:c", "carol:x"}));
}

TEST(NewMessages, ReadsEveryMessageOfALongConversationOnce) {
  std::vector<StoredMessage> many;
  // Timestamps run 0 to 1999, so "new" at ts 1000 lands in the middle. Only it is reported, not
  // the later messages around it.
  for (int i = 0; i < 2000; ++i) many.push_back(message("m" + std::to_string(i), i));
  const Snapshot before = withConversation("bob", many);
  Snapshot after = before;
  after.state.conversations["bob"].insert(message("new", 1000));
  EXPECT_EQ(idsOf(newMessages(before, after)), std::vector<std::string>{"bob:new"});
}

TEST(NewAlerts, AreTheEntriesInFrontOfTheNewestOneSeenOldestFirst) {
  Snapshot before;
  // addAlert puts new entries in front. newAlerts returns those ahead of the newest alert in
  // before, reversed to oldest first.
  addAlert(before.state.alerts, "info", "old", 1);
  Snapshot after = before;
  addAlert(after.state.alerts, "warn", "first", 2);
  addAlert(after.state.alerts, "danger", "second", 3);
  const std::vector<Alert> found = newAlerts(before, after);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "first");
  EXPECT_EQ(found[1].text, "second");
  // An empty before snapshot makes all three alerts new; identical snapshots give none.
  EXPECT_EQ(newAlerts(Snapshot{}, after).size(), 3u);
  EXPECT_TRUE(newAlerts(after, after).empty());
}

TEST(EventsBetween, NamesMessagesBothWaysRequestsKeyChangesAndAlerts) {
  // One change of each kind. Events come messages first (received, then sent from d1), then key
  // changes, then requests, then alerts.
  Snapshot before = withConversation("bob", {message("a", 10)});
  Contact bob;
  bob.handle = "bob";
  before.state.contacts.push_back(bob);
  Snapshot after = before;
  after.state.conversations["bob"].insert(message("in", 20));
  after.state.conversations["bob"].insert(message("mine", 21, true, "d1"));
  after.state.contacts[0].keyChanged = true;
  Contact carol;
  carol.handle = "carol";
  carol.request = true;
  after.state.contacts.push_back(carol);
  addAlert(after.state.alerts, "info", "Message request from @carol. Accept or decline it here.", 5);

  std::vector<std::string> seen;
  for (const auto& event : eventsBetween(before, after)) {
    // Each event is named by its event plus its contact, or its text when it has no contact, as
    // alert events do.
    seen.push_back(event.at("event").get<std::string>() + ":" + event.value("contact", event.value("text", "")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"message_received:bob", "message_sent:bob", "key_change:bob",
                                            "request:carol",
                                            "alert:Message request from @carol. Accept or decline it here."}));
  EXPECT_TRUE(eventsBetween(after, after).empty()) << "an unchanged account has no news";
}

TEST(MessageRecord, CarriesWhatAProgramNeedsToAnswer) {
  // direction comes from the outgoing flag. this_device is true because the message's device
  // matches the given id d1.
  const auto record = messageRecord("bob", message("id1", 42, true, "d1"), "d1");
  EXPECT_EQ(record.at("contact"), "bob");
  EXPECT_EQ(record.at("direction"), "out");
  EXPECT_EQ(record.at("id"), "id1");
  EXPECT_EQ(record.at("ts"), 42);
  EXPECT_EQ(record.at("text"), "text id1");
  EXPECT_EQ(record.at("this_device"), true);
  // A d2 message that is not outgoing reads as "in".
  EXPECT_EQ(messageRecord("bob", message("id2", 42), "d1").at("direction"), "in");
}

TEST(StatusReport, ShowsTheAccountAndEachConfiguredRelayWithItsRoute) {
  Snapshot snapshot;
  snapshot.state.identity.handle = "alice";
  snapshot.state.identity.mailbox = std::string(32, 'a');
  snapshot.state.identity.deviceId = std::string(32, 'b');
  snapshot.state.identity.deviceName = "Linux PC";
  // Relay slots are indexed by RelayKind, and only the Duz slot is configured. It then reports
  // under the relay name Skyhold.
  RelayStatus& relay = snapshot.relays[static_cast<std::size_t>(RelayKind::Duz)];
  relay.url = "https://127.0.0.2:8443";
  relay.enabled = true;
  relay.torStatus = "Tor SOCKS 127.0.0.1:9050";
  relay.tunnelSummary = "one POST of 4096 bytes";
  relay.lastError = "relay unreachable";
  const Report report = statusReport(snapshot);
  ASSERT_EQ(report.records.size(), 2u) << "the Local slot, off and without a URL, is left out";
  EXPECT_EQ(report.records[0].at("account"), "alice");
  // The account record comes first and the configured relay second.
  EXPECT_EQ(report.records[0].at("primary"), false);
  EXPECT_EQ(report.records[1].at("relay"), "Skyhold");
  EXPECT_EQ(report.records[1].at("tunnel"), "one POST of 4096 bytes");
  EXPECT_NE(report.text.find("  Tor route: Tor SOCKS 127.0.0.1:9050\n"), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("  last error: relay unreachable\n"), std::string::npos) << report.text;
  // The device id is printed in groups of four characters.
  EXPECT_NE(report.text.find("this device: Linux PC (bbbb bbbb"), std::string::npos) << report.text;
}

}  // namespace
}  // namespace halyx::cli

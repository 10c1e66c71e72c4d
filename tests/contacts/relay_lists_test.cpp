/*
 * Checks the two mailbox lists sent to the relay from an account's contacts. blockList holds the
 * mailboxes of blocked contacts whatever requestsOpen and the request flag say. allowList is empty
 * while requests are open, and otherwise holds only contacts that are neither blocked nor pending
 * requests. Mailboxes that are not 32 lower-case characters, like "not a mailbox" or the
 * upper-case one, reach neither list.
 */
#include "core/contacts/relay_lists.h"

#include <gtest/gtest.h>

namespace halyx {
namespace {

Contact contact(const std::string& handle, const std::string& mailbox, bool blocked, bool request) {
  Contact c;
  c.handle = handle;
  c.mailbox = mailbox;
  c.blocked = blocked;
  c.request = request;
  return c;
}

AccountState book(bool requestsOpen) {
  AccountState state;
  state.requestsOpen = requestsOpen;
  // Six contacts: each of the four blocked/request combinations with a good mailbox, plus a
  // blocked contact with a malformed mailbox and an unblocked contact whose mailbox is upper case.
  state.contacts = {contact("friend", std::string(32, 'a'), false, false),
                    contact("pest", std::string(32, 'b'), true, false),
                    contact("stranger", std::string(32, 'c'), false, true),
                    contact("blockedask", std::string(32, 'd'), true, true),
                    contact("oldfile", "not a mailbox", true, false),
                    contact("upper", std::string(32, 'A'), false, false)};
  return state;
}

TEST(RelayLists, BlockedContactsWithValidMailboxesAreBlockedWhateverTheRequestSetting) {
  for (const bool open : {true, false}) {
    EXPECT_EQ(blockList(book(open)), nlohmann::json({std::string(32, 'b'), std::string(32, 'd')})) << open;
  }
}

TEST(RelayLists, OpenRequestsAllowEveryoneSoTheAllowListIsEmpty) {
  EXPECT_EQ(allowList(book(true)), nlohmann::json::array());
}

TEST(RelayLists, ClosedRequestsAllowOnlyAnsweredUnblockedContacts) {
  EXPECT_EQ(allowList(book(false)), nlohmann::json({std::string(32, 'a')}));
}

}  // namespace
}  // namespace halyx

// tunnel_wire_test.cpp: the tunnel framing as the services use it: the fast reader of call
// plaintexts agrees with the general parser on every kind of input, and answers are padded into
// size classes that the client's answer reader still opens.
#include <gtest/gtest.h>

#include <limits>

#include "core/crypto/random.h"
#include "core/wire/tunnel.h"

namespace halyx {
namespace {

// Views the string's bytes as a `ByteView` for the fast reader.
std::optional<TunnelCall> read(const std::string& text) {
  return readTunnelPlaintext(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(TunnelPlaintext, TheFastReaderAndTheGeneralParserAgree) {
  // `tunnelPlaintext` adds padding, so this case also checks that the readers skip a filled "pad"
  // member; the body holds an escaped quote.
  const SecretBytes plaintext = tunnelPlaintext({"POST", "/v1/pin", R"({"a":"b\"c"})", "tok", 7});
  const std::string padded(plaintext.begin(), plaintext.end());
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  // Members appear as b, m, ts, p, pad, t. The "missing pad" case shows that "pad" is required
  // even when empty.
  const std::string tail = R"(,"p":"/x","pad":"  ","t":"")";
  // Among the expected results: 2^63-1 and -2^63 are accepted while 2^63 is refused; -0 is
  // accepted; a leading zero, a fraction and an exponent are refused; scalar extra members pass
  // but a nested one does not.
  const std::vector<Case> cases = {
      {"padded call", padded, true},
      {"escapes", R"({"b":"\"\\\/\b\f\n\r\t","m":"GET","ts":1)" + tail + "}", true},
      {"unicode escape", R"({"b":"\u00e9\ud83d\ude00","m":"GET","ts":1)" + tail + "}", true},
      {"utf-8 as is", "{\"b\":\"\xc3\xa9\",\"m\":\"GET\",\"ts\":1" + tail + "}", true},
      {"bad utf-8", "{\"b\":\"\xc3\",\"m\":\"GET\",\"ts\":1" + tail + "}", false},
      {"control character", "{\"b\":\"\x01\",\"m\":\"GET\",\"ts\":1" + tail + "}", false},
      {"white space around", " \n{ \"b\" : \"\" ,\t\"m\":\"GET\",\"ts\":1" + tail + " }\r\n", true},
      {"negative ts", R"({"b":"","m":"GET","ts":-5)" + tail + "}", true},
      {"largest ts", R"({"b":"","m":"GET","ts":9223372036854775807)" + tail + "}", true},
      {"smallest ts", R"({"b":"","m":"GET","ts":-9223372036854775808)" + tail + "}", true},
      {"ts past 64 bits", R"({"b":"","m":"GET","ts":9223372036854775808)" + tail + "}", false},
      {"ts far past 64 bits", R"({"b":"","m":"GET","ts":99999999999999999999999)" + tail + "}", false},
      {"minus zero", R"({"b":"","m":"GET","ts":-0)" + tail + "}", true},
      {"leading zero", R"({"b":"","m":"GET","ts":01)" + tail + "}", false},
      {"fraction", R"({"b":"","m":"GET","ts":1.5)" + tail + "}", false},
      {"exponent", R"({"b":"","m":"GET","ts":1e3)" + tail + "}", false},
      {"ts as text", R"({"b":"","m":"GET","ts":"1")" + tail + "}", false},
      {"method as number", R"({"b":"","m":1,"ts":1)" + tail + "}", false},
      {"duplicate member", R"({"b":"","m":"GET","m":"PUT","ts":1)" + tail + "}", true},
      {"extra members", R"({"b":"","m":"GET","x":1,"y":"z","z":null,"ts":1)" + tail + "}", true},
      {"nested extra member", R"({"b":"","m":"GET","x":[1],"ts":1)" + tail + "}", false},
      {"missing pad", R"({"b":"","m":"GET","p":"/x","t":"","ts":1})", false},
      {"trailing comma", R"({"b":"","m":"GET","ts":1)" + tail + ",}", false},
      {"trailing text", R"({"b":"","m":"GET","ts":1)" + tail + "}x", false},
      {"unclosed", R"({"b":"","m":"GET","ts":1)" + tail, false},
      {"empty object", "{}", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const auto fast = read(c.text);
    const auto general = internal::parseTunnelPlaintext(
        ByteView(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
    EXPECT_EQ(fast.has_value(), c.valid) << c.name;
    // This is an ASSERT because the member comparisons below dereference both results.
    ASSERT_EQ(fast.has_value(), general.has_value()) << c.name;
    // Only cases both readers accept reach the member comparisons.
    if (!fast) continue;
    EXPECT_EQ(fast->method, general->method) << c.name;
    EXPECT_EQ(fast->path, general->path) << c.name;
    EXPECT_EQ(fast->body, general->body) << c.name;
    EXPECT_EQ(fast->token, general->token) << c.name;
    EXPECT_EQ(fast->ts, general->ts) << c.name;
  }
  // The padded call must yield its body unchanged, escaped quote included, and the `ts` of 7 it
  // was built with.
  const auto call = read(padded);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->body, R"({"a":"b\"c"})");
  EXPECT_EQ(call->ts, 7);
}

TEST(TunnelAnswerPadding, AnswersFillTheirSizeClassAndStillOpen) {
  // Both 32-byte inputs are random; the same pair must seal and open each answer.
  const Bytes enc = randomBytes(32);
  const Bytes exported = randomBytes(32);
  struct Case {
    TunnelAnswer answer;
    std::size_t sizeClass;
  };
  // A 200 body of 4055 bytes is the largest that fits 4096; one more byte moves it to 8192. Each
  // of 5000 quote characters needs escaping, which pushes that body past 8192 into 16384. The 404
  // body carries text that looks like a pad member and must still come back unchanged.
  const std::vector<Case> cases = {
      {{200, R"({"taken":true})"}, 4096},
      {{404, R"({"error":"not_found","pad":"","x":"\"pad\":\"\""})"}, 4096},
      {{200, ""}, 4096},
      {{200, std::string(4055, 'a')}, 4096},
      {{200, std::string(4056, 'a')}, 8192},
      {{500, std::string(5000, '"')}, 16384},
  };
  for (const Case& c : cases) {
    const Bytes sealed = sealTunnelAnswer(enc, exported, c.answer);
    // The sealed size is exactly the salt plus the size class, whatever the body length within
    // that class.
    EXPECT_EQ(sealed.size(), kTunnelResponseSaltSize + c.sizeClass) << c.answer.body.size();
    const TunnelAnswerResult opened = openTunnelAnswer(enc, exported, sealed);
    ASSERT_TRUE(opened.answer) << c.answer.body.size();
    EXPECT_EQ(opened.answer->status, c.answer.status);
    EXPECT_EQ(opened.answer->body, c.answer.body);
  }
}

}  // namespace
}  // namespace halyx

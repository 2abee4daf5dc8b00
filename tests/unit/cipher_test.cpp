/*
 * Checks the cipher, the splitting of text and the way pieces travel to key holders. Most tests
 * run tables of inputs and expected bytes through caesarCipher() or splitText(); another undoes
 * the cipher with a decipher step of its own. The last test chains caesarCipher(), assignPieces(),
 * cipherPieceJson() and a JSON parser, then compares the rejoined pieces with what went in.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>
#include <vector>

#include "cipher/assign_pieces.h"
#include "cipher/cipher.h"
#include "connections/messages.h"

namespace {

// One row of the known-answer table; `name` is printed when the row fails.
struct CipherCase {
  const char* name;
  std::string text;
  std::string key;
  std::string expected;
};

// The expected shifts are reduced modulo 26, and key bytes below 'A' wrap as a byte first: a blank
// gives 32 - 65 = -33, which is 223 modulo 256 and 15 modulo 26, so 'A' becomes 'P'. The key
// position advances by one for each input byte, even where an invalid byte turns into the three
// bytes of U+FFFD.
TEST(CaesarCipher, KnownAnswers) {
  // Literals such as "\xC3\xA9" "a" are written in two parts because a hex escape takes in every
  // hex digit that follows; joined, the letter would become part of the escape.
  const std::vector<CipherCase> cases = {
      {"empty text, any key", "", "KEY", ""},
      {"empty text, empty key", "", "", ""},
      {"no letters pass unchanged", "0123 456-789, !?", "QWERTY", "0123 456-789, !?"},
      {"no letters need no key", "12 + 3 = 15.", "", "12 + 3 = 15."},
      {"key A keeps capital and small", "Aa", "AA", "Aa"},
      {"key Z moves back by one", "Aa", "ZZ", "Zz"},
      {"key a keeps small, moves capital by six", "aA", "aa", "aG"},
      {"key b moves small by one, capital by seven", "aA", "bb", "bH"},
      {"blank shifts both by 15", "Aa", "  ", "Pp"},
      {"digit zero shifts both by 5", "Aa", "00", "Ff"},
      {"tilde: same rule below 128", "Cc", "~~", "Ll"},
      {"key byte 0x80: capital by 63, small by 129", "Aa", "\x80\x80", "Lz"},
      {"key byte 0xBF: small by 129", "a", "\xBF", "z"},
      {"micro sign: capital by 116, small by 141", "Aa", "\xB5\xB5", "Ml"},
      {"key byte 0xC0: capital by 127, small by 130", "Aa", "\xC0\xC0", "Xa"},
      {"sharp s and division sign: small by 130", "aa", "\xDF\xF7", "aa"},
      {"key byte 0xFE: small by 130", "b", "\xFE", "b"},
      {"y with diaeresis: capital by 190, small by 132", "Aa", "\xFF\xFF", "Ic"},
      {"second capital takes key position 2", "A A", "BCD", "B D"},
      {"two-byte character uses two key positions", "\xC3\xA9" "a", "AAB", "\xC3\xA9" "b"},
      {"Greek letter passes, uses two positions", "\xCE\xA9" "a", "AAC", "\xCE\xA9" "c"},
      {"fullwidth letter passes, uses three positions", "\xEF\xBC\xA1" "a", "AAAD",
       "\xEF\xBC\xA1" "d"},
      {"four-byte character passes, uses four positions", "\xF0\x9F\x98\x80" "A", "AAAAE",
       "\xF0\x9F\x98\x80" "E"},
      {"key longer than text", "AB", "BCDEFG", "BD"},
      {"key repeats over the text", "AAAAA", "BC", "BCBCB"},
      {"byte 0xFF becomes U+FFFD, one position", "\xFF" "A", "AB", "\xEF\xBF\xBD" "B"},
      {"stray continuation byte", "\x80" "A", "AB", "\xEF\xBF\xBD" "B"},
      {"cut three-byte sequence", "\xE2\x80" "A", "AAB",
       "\xEF\xBF\xBD\xEF\xBF\xBD" "B"},
      {"cut sequence at end of text", "A\xE2\x82", "B", "B\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong two-byte form", "\xC0\xAF", "A", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three-byte form", "\xE0\x80\xAF" "a", "AAAB",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"encoded surrogate", "\xED\xA0\x80" "a", "AAAC",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "A",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lead byte 0xF5", "\xF5" "A", "AB", "\xEF\xBF\xBD" "B"},
      {"largest code point passes", "\xF4\x8F\xBF\xBF", "A", "\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself passes unchanged", "\xEF\xBF\xBD", "A", "\xEF\xBF\xBD"},
      {"empty key with letters copies them", "Hi there", "", "Hi there"},
      // Worked by hand: H+K(10)=R, e+E(4)=i, l+Y(24)=j, l+K=v, o+E=s, then the comma
      // and blank use positions 5 and 6, W+E=A, o+Y=m, r+K=b, l+E=p, d+Y=b.
      {"known answer, capital key", "Hello, World!", "KEY", "Rijvs, Ambpb!"},
      // A under 'a' shifts by 32 = 6 mod 26; b under ' ' by 15; c under '~' by 61 = 9.
      {"known answer, mixed key", "Abc", "a ~", "Gql"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caesarCipher(c.text, c.key), c.expected) << c.name;
  }
}

// The equality holds only for valid text, since an invalid byte grows from one byte to three. The
// key may hold any bytes: it affects the shifts, not the length.
TEST(CaesarCipher, ValidUtf8KeepsItsLength) {
  const std::string text = "Grüße, \xCE\xA9mega \xF0\x9F\x98\x80 and \xE2\x80\xA8 end";
  EXPECT_EQ(caesarCipher(text, "XyZ \xB5\xFF").size(), text.size());
}

// Shifting each enciphered letter back by (k - 65) of its key byte must give the text
// again when the key holds capitals only.
TEST(CaesarCipher, CapitalKeyDeciphersBack) {
  auto decipher = [](const std::string& cipher, const std::string& key) {
    std::string plain = cipher;
    // Steps through bytes, not characters, to match the cipher's use of the key. Bytes that are
    // not letters stay as they are but still use up a key position.
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const int back = key[i % key.size()] - 'A';
      char& c = plain[i];
      // Adding 26 keeps the left operand of % from going negative, as `back` is 0 to 25 for a
      // capital key. 'R' under 'K' gives (17 + 26 - 10) % 26 = 7, which is 'H'. The result is
      // still a capital, so the next line does not shift it again.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 26 - back) % 26);
      if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 26 - back) % 26);
    }
    return plain;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", "LEMONXQZ"},
      {"the quick brown fox jumps over the lazy dog", "ZYXWVUTSRQPONMLK"},
      {"Mixed Case, caf\xC3\xA9 and \xE2\x82\xAC 42", "B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
  };
  for (const auto& [text, key] : cases) {
    const std::string cipher = caesarCipher(text, key);
    // Every row has a letter under a key byte other than 'A', so the cipher must change the text.
    EXPECT_NE(cipher, text) << key;
    EXPECT_EQ(decipher(cipher, key), text) << key;
  }
}

// Leftover bytes go to the first pieces, one each: 16 bytes in 3 parts give 6, 5 and 5. The list
// has exactly `parts` entries, padded with empty strings when the text is too short, and is empty
// for zero or negative counts.
TEST(SplitText, PiecesAndLengths) {
  struct Case {
    std::string text;
    std::int64_t parts;
    std::vector<std::string> expected;
  };
  // In the 14-byte Cyrillic row, 3 parts would cut at bytes 5 and 10. Byte 5 lies inside the third
  // letter and byte 10 inside the four-byte emoji, so the cuts move on to 6 and 12.
  const std::vector<Case> cases = {
      {"0123456789", 3, {"0123", "456", "789"}},
      {"ab", 5, {"a", "b", "", "", ""}},
      {"", 3, {"", "", ""}},
      {"abc", 0, {}},
      {"abc", -1, {}},
      {"", 0, {}},
      {"abc", 1, {"abc"}},
      {"ABCDEFGHIJKLMNOP", 2, {"ABCDEFGH", "IJKLMNOP"}},
      {"ABCDEFGHIJKLMNOP", 3, {"ABCDEF", "GHIJK", "LMNOP"}},
      // A cut inside a character moves on to its end; ASCII cuts stay where they were.
      {"\xC3\xA9", 2, {"\xC3\xA9", ""}},
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xF0\x9F\x94\x91\xC3\x9F", 2,  // ключ🔑ß
       {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "\xF0\x9F\x94\x91\xC3\x9F"}},
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xF0\x9F\x94\x91\xC3\x9F", 3,
       {"\xD0\xBA\xD0\xBB\xD1\x8E", "\xD1\x87\xF0\x9F\x94\x91", "\xC3\x9F"}},
      {"\xF0\x9F\x94\x91", 3, {"\xF0\x9F\x94\x91", "", ""}},
      {"ab\xE2\x82\xAC" "cd", 2, {"ab\xE2\x82\xAC", "cd"}},
      // A byte that starts no character is one of its own.
      {"a\xC3", 2, {"a", "\xC3"}},
      {"\xA9\xA9\xC3\xA9", 2, {"\xA9\xA9", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitText(c.text, c.parts), c.expected) << c.text << " / " << c.parts;
  }
}

// What a key holder receives is its piece inside a JSON message; the pieces read back
// from those messages must put the text and the key together again, byte for byte.
TEST(AssignPieces, NonAsciiTextAndKeyComeBackWholeFromTheirMessages) {
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g"};
  const std::string keys[] = {
      "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xF0\x9F\x94\x91\xC3\x9F",  // ключ🔑ß
      "\xF0\x9F\x94\x91\xF0\x9F\x94\x91",
      "KEY\xC3\xA9",
  };
  // Characters of one to four bytes, so that changing the number of players moves the cuts across
  // different kinds of them.
  const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 na\xC3\xAFve";
  for (const std::string& key : keys) {
    // Starts at two players and goes up to all seven ids, using the first `players` of them each
    // time.
    for (std::size_t players = 2; players <= ids.size(); ++players) {
      SCOPED_TRACE(key + " / " + std::to_string(players));
      const std::string enciphered = caesarCipher(text, key);
      std::string textAgain, keyAgain;
      for (const Piece& piece : assignPieces({ids.begin(), ids.begin() + players}, enciphered, key)) {
        const boost::json::value message = boost::json::parse(cipherPieceJson(piece.label + ": " + piece.text));
        // A view into `message`, which therefore has to live as long as `received` is used.
        const std::string_view received = message.at("cipher_chunk").as_string();
        // Has to stop the test, as substr() below throws when the message is shorter than the
        // prefix it skips. Pieces whose label starts with 'c' are appended to the text and the
        // others to the key, so each kind must come in its original order.
        ASSERT_TRUE(received.starts_with(piece.label + ": "));
        (piece.label[0] == 'c' ? textAgain : keyAgain) += received.substr(piece.label.size() + 2);
      }
      // Compared with the enciphered text, not the plain one, since that is what was handed out.
      EXPECT_EQ(textAgain, enciphered);
      EXPECT_EQ(keyAgain, key);
    }
  }
}

}  // namespace

/*
 * Tests the DES block cipher and the password challenge-response built on it. One case checks a
 * known key, plaintext and ciphertext triple, and one checks that the key's parity bits are
 * ignored. A table of password and challenge pairs is then checked, with each 16-byte response
 * compared as lowercase hex.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "session/des.h"

namespace {

// Reads two hex characters per byte, so the string must hold at least 16 hex digits;
// "133457799BBCDFF1" gives out[0] = 0x13 and out[7] = 0xF1.
std::array<uint8_t, 8> Hex8(const char* hex) {
  std::array<uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return out;
}

TEST(Des, EncryptsTheTextbookVector) {
  // The worked example of the DES standard's tutorials: key 133457799BBCDFF1.
  const auto key = Hex8("133457799BBCDFF1");
  const auto plain = Hex8("0123456789ABCDEF");
  std::array<uint8_t, 8> cipher{};
  des::EncryptBlock(key.data(), plain.data(), cipher.data());
  EXPECT_EQ(cipher, Hex8("85E813540F0AB405"));
}

TEST(Des, ParityBitsOfTheKeyDoNotMatter) {
  const auto key = Hex8("133457799BBCDFF1");
  std::array<uint8_t, 8> flipped = key;
  // XOR with 1 flips only the lowest bit of each key byte, which is the parity bit DES drops when
  // it builds its subkeys, so both ciphertexts must match.
  for (auto& b : flipped) b ^= 1;
  const auto plain = Hex8("0011223344556677");
  std::array<uint8_t, 8> a{}, b{};
  des::EncryptBlock(key.data(), plain.data(), a.data());
  des::EncryptBlock(flipped.data(), plain.data(), b.data());
  EXPECT_EQ(a, b);
}

// Responses computed with OpenSSL's DES-ECB under the bit-mirrored password key.
struct ResponseCase {
  const char* name;
  const char* password;
  std::array<uint8_t, 16> challenge;
  const char* response;  // hex
};

constexpr std::array<uint8_t, 16> kCounting{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::array<uint8_t, 16> kDeadBeef{0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef,
                                            0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef};

// The second and third cases expect the same response because only the first 8 password characters
// count. Each response's two 8-byte halves repeat because both halves of kDeadBeef are equal and
// ECB encrypts each block on its own.
const ResponseCase kResponses[] = {
    {"short password padded with zero bytes", "secret", kCounting,
     "ee22539f33a5983ec12f9c2edbc995dd"},
    {"long password cut to 8 characters", "longpassword", kDeadBeef,
     "ba7183e7d422682eba7183e7d422682e"},
    {"exactly the 8 characters kept", "longpass", kDeadBeef, "ba7183e7d422682eba7183e7d422682e"},
    {"empty password is eight zero bytes", "", kDeadBeef, "8827961e62129e128827961e62129e12"},
};

TEST(Des, ChallengeResponseMatchesTheMirroredKeyVectors) {
  for (const ResponseCase& c : kResponses) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 16> response{};
    des::ChallengeResponse(c.password, c.challenge.data(), response.data());
    std::string hex;
    for (uint8_t b : response) {
      char two[3];
      // The buffer holds three chars so the two hex digits fit with the terminator.
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    EXPECT_EQ(hex, c.response);
  }
}

}  // namespace

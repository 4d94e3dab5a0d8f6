#pragma once

#include <cstdint>

// Single DES, enough for the RFB challenge and response; no other use is intended.
namespace des {

// Encrypts one 8-byte block in ECB mode under an 8-byte key (parity bits ignored).
void EncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// The RFB response to a 16-byte challenge: the first 8 characters of the password (zero bytes
// for missing ones) with the bits of each byte mirrored form the key, and the challenge is
// encrypted as two blocks. The key material is wiped before returning.
void ChallengeResponse(const char* password, const uint8_t challenge[16], uint8_t response[16]);

}  // namespace des

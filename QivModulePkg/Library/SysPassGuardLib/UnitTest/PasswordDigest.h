// The stored form of a password computed here from its definition, with
// OpenSSL: SHA-256 over the 8-byte salt followed by SHA-256 of the ASCII
// password, cut to 12 bytes. The tests of the library and of the driver
// compare what the firmware stores against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace passwordtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Sha256(const Bytes &data) {
  Bytes digest(32);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  return digest;
}

inline Bytes ExpectedDigest(const Bytes &salt, const std::string &password) {
  Bytes outer = salt;
  Bytes inner = Sha256(Bytes(password.begin(), password.end()));
  outer.insert(outer.end(), inner.begin(), inner.end());
  Bytes digest = Sha256(outer);
  digest.resize(12);
  return digest;
}

}  // namespace passwordtest

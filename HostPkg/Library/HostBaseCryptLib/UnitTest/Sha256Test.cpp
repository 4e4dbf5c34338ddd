// The two SHA-256s of the firmware side by side: the board build's own
// (FIPS 180-4, UefiPkg/Library/BaseCryptLib/Sha256Core.cpp) and the host
// build's library over OpenSSL, over many lengths, contents and ways of
// cutting the data into updates; the examples of FIPS 180-4; and the host
// build's random bytes: the board's seeded generator behind the host
// services table, OpenSSL's without one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Library/BaseCryptLib.h>
#include <Library/HostServicesLib.h>

#include "Sha256Core.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Own(const Bytes &data, size_t cut = 0) {
  SHA256_CORE_CONTEXT context;
  Bytes digest(32);
  InternalSha256Init(&context);
  if (cut == 0) {
    InternalSha256Update(&context, data.data(), data.size());
  } else {
    for (size_t at = 0; at < data.size(); at += cut)
      InternalSha256Update(&context, data.data() + at, std::min(cut, data.size() - at));
  }
  InternalSha256Final(&context, digest.data());
  return digest;
}

Bytes Library(const Bytes &data, size_t cut = 0) {
  std::vector<uint8_t> context(Sha256GetContextSize());
  Bytes digest(32);
  EXPECT_TRUE(Sha256Init(context.data()));
  if (cut == 0) {
    EXPECT_TRUE(Sha256Update(context.data(), data.data(), data.size()));
  } else {
    for (size_t at = 0; at < data.size(); at += cut)
      EXPECT_TRUE(Sha256Update(context.data(), data.data() + at, std::min(cut, data.size() - at)));
  }
  EXPECT_TRUE(Sha256Final(context.data(), digest.data()));
  return digest;
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Sha256, BothAgreeOverLengthsAndContents) {
  std::mt19937 random(20240917);
  // Every length around the block and padding boundaries, then some long ones.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  for (size_t n : {511, 512, 513, 1000, 4095, 4096, 4097, 65536, 1000003}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (int kind = 0; kind < 3; kind++) {
      Bytes data(n);
      for (size_t i = 0; i < n; i++)
        data[i] = kind == 0 ? 0x00 : kind == 1 ? 0xFF : static_cast<uint8_t>(random());
      const Bytes expected = Library(data);
      ASSERT_EQ(Own(data), expected) << "length " << n << " kind " << kind;
      Bytes all(32);
      ASSERT_TRUE(Sha256HashAll(data.data(), data.size(), all.data()));
      ASSERT_EQ(all, expected);
      if (n > 0 && n < 5000) {
        for (size_t cut : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}}) {
          ASSERT_EQ(Own(data, cut), expected) << "length " << n << " in pieces of " << cut;
          ASSERT_EQ(Library(data, cut), expected) << "length " << n << " in pieces of " << cut;
        }
      }
    }
  }
}

TEST(Sha256, ExamplesOfTheStandard) {
  struct { std::string message; std::string digest; } examples[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}};
  for (const auto &e : examples) {
    Bytes data(e.message.begin(), e.message.end());
    EXPECT_EQ(Own(data), FromHex(e.digest)) << e.message;
    EXPECT_EQ(Library(data), FromHex(e.digest)) << e.message;
  }
  Bytes million(1000000, 'a');
  EXPECT_EQ(Own(million, 1000), FromHex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
}

TEST(Sha256, SpentContextIsCleared) {
  SHA256_CORE_CONTEXT context;
  UINT8 digest[32];
  InternalSha256Init(&context);
  InternalSha256Update(&context, reinterpret_cast<const UINT8 *>("secret"), 6);
  InternalSha256Final(&context, digest);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&context);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(context), [](uint8_t b) { return b == 0; }));
}

TEST(Sha256, NullArguments) {
  UINT8 digest[32];
  EXPECT_FALSE(Sha256Init(nullptr));
  EXPECT_FALSE(Sha256HashAll(nullptr, 1, digest));
  EXPECT_TRUE(Sha256HashAll(nullptr, 0, digest));
  EXPECT_FALSE(Sha256HashAll("a", 1, nullptr));
}

// Outside the host platform (no services table): OpenSSL's generator.
TEST(Random, BytesDifferAndSeedIsAccepted) {
  ASSERT_EQ(gZvHost, nullptr);
  EXPECT_TRUE(RandomSeed(nullptr, 0));
  const UINT8 seed[] = "extra input";
  EXPECT_TRUE(RandomSeed(seed, sizeof(seed)));
  Bytes a(32), b(32);
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_FALSE(RandomBytes(nullptr, 4));
}

// On the host platform: the board's generator, one stream of its seed
// whatever the sizes asked for; another seed, other bytes. A seed the
// caller gives changes nothing (the board build's generator takes none).
Bytes Draw(const std::vector<size_t> &pieces) {
  const UINT8 callerSeed[] = "ignored";
  EXPECT_TRUE(RandomSeed(callerSeed, sizeof(callerSeed)));
  Bytes out;
  for (size_t n : pieces) {
    Bytes piece(n);
    EXPECT_TRUE(RandomBytes(piece.data(), piece.size()));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

Bytes DrawOnABoard(uint64_t seed, const std::vector<size_t> &pieces) {
  zv::Board board;
  if (seed != zv::Board::kDefaultRandomSeed) board.SeedRandom(seed);
  gZvHost = board.HostServices();
  Bytes out = Draw(pieces);
  gZvHost = nullptr;
  return out;
}

TEST(Random, OnABoardTheBytesAreItsSeededStream) {
  const Bytes a = DrawOnABoard(zv::Board::kDefaultRandomSeed, std::vector<size_t>(20, 2));  // as SysPd's salt is drawn
  EXPECT_EQ(DrawOnABoard(zv::Board::kDefaultRandomSeed, {3, 1, 28, 8}), a);
  EXPECT_NE(a, Bytes(40, 0));
  EXPECT_NE(DrawOnABoard(zv::Board::kDefaultRandomSeed + 1, {40}), a);

  zv::Board board;
  EXPECT_EQ(board.RandomSeed(), zv::Board::kDefaultRandomSeed);
  gZvHost = board.HostServices();
  EXPECT_EQ(Draw({40}), a);
  EXPECT_NE(Draw({40}), a) << "the stream runs on";
  board.SeedRandom(zv::Board::kDefaultRandomSeed);
  EXPECT_EQ(Draw({40}), a) << "seeded again, it starts again";
  EXPECT_FALSE(RandomBytes(nullptr, 4));
  gZvHost = nullptr;
}

}  // namespace

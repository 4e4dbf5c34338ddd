// The MAC records in the board EEPROM model: the CRC against an outside
// implementation, the record layout byte for byte, the records a read
// refuses, the page split, the generated and default addresses, and the
// refusals that leave the EEPROM untouched.
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "../../I2cLib/UnitTest/I2cBoard.h"

#include <Library/MacAddrLib.h>

namespace {

using zv::kMillisecond;
using Mac = std::array<uint8_t, 6>;

// A record as the EEPROM holds it; crc as given or, by default, the right one.
std::vector<uint8_t> RecordBytes(const Mac &mac, int crc = -1, uint16_t length = 6, uint16_t reserved = 0) {
  std::vector<uint8_t> r = {0, 0, uint8_t(length), uint8_t(length >> 8)};
  r.insert(r.end(), mac.begin(), mac.end());
  r.push_back(uint8_t(reserved));
  r.push_back(uint8_t(reserved >> 8));
  const uint16_t value = crc >= 0 ? uint16_t(crc) : zv::Crc16Xmodem(r.data() + 2, 10);
  r[0] = uint8_t(value);
  r[1] = uint8_t(value >> 8);
  return r;
}

class MacRecords : public I2cBoard {
 protected:
  std::vector<uint8_t> &Eeprom() { return I2c().Eeprom()->MutableContents(); }
  void Store(unsigned port, const std::vector<uint8_t> &bytes) {
    std::copy(bytes.begin(), bytes.end(), Eeprom().begin() + 0xC00 + 12 * port);
  }
  std::vector<uint8_t> Stored(unsigned port) {
    return {Eeprom().begin() + 0xC00 + 12 * port, Eeprom().begin() + 0xC00 + 12 * port + 12};
  }
};

TEST(CalcCrc16, MatchesPythonCrcHqxFromZero) {
  // Values from Python's binascii.crc_hqx(data, 0).
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; i++) {
    all[i] = uint8_t(i);
  }
  const struct {
    std::vector<uint8_t> data;
    UINT16 crc;
  } cases[] = {
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x31C3},
      {{}, 0x0000},
      {{0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, 0xCB29},
      {{0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x73BF},
      {std::vector<uint8_t>(10, 0xFF), 0x47D8},
      {all, 0x7E55},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CalcCrc16(c.data.data(), UINT32(c.data.size())), c.crc) << c.data.size() << " bytes";
  }
}

TEST_F(MacRecords, SetWritesTheRecordByteForByte) {
  const UINT8 mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  ASSERT_EQ(SetMacE2prom(1, mac), EFI_SUCCESS);
  EXPECT_EQ(Stored(1), (std::vector<uint8_t>{0x29, 0xCB, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Stored(0), std::vector<uint8_t>(12, 0xFF));
  EXPECT_EQ(Stored(2), std::vector<uint8_t>(12, 0xFF));
}

TEST_F(MacRecords, ReadChecksTheRecord) {
  const Mac mac = {0x02, 0x4D, 0x51, 0x10, 0x20, 0x30};
  // A non-zero address whose CRC comes out 0: the reserved field holds the
  // CRC of the bytes before it, high byte first.
  std::vector<uint8_t> head = {0x06, 0x00, 0x02, 0x4D, 0x51, 0x10, 0x20, 0x30};
  const uint16_t tail = zv::Crc16Xmodem(head.data(), head.size());
  const uint16_t zeroCrcReserved = uint16_t((tail >> 8) | (tail << 8));

  const struct {
    const char *name;
    std::vector<uint8_t> record;
    EFI_STATUS status;
  } cases[] = {
      {"valid", RecordBytes(mac), EFI_SUCCESS},
      {"length not checked", RecordBytes(mac, -1, 7), EFI_SUCCESS},
      {"erased", std::vector<uint8_t>(12, 0xFF), EFI_NOT_FOUND},
      {"zero address", RecordBytes({0, 0, 0, 0, 0, 0}), EFI_INVALID_PARAMETER},
      {"crc mismatch", RecordBytes(mac, 0x1234), EFI_NOT_FOUND},
      {"crc 0", RecordBytes(mac, 0, 6, zeroCrcReserved), EFI_NOT_FOUND},
  };
  for (const auto &c : cases) {
    Store(0, c.record);
    UINT8 out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(GetMacE2prom(0, out), c.status) << c.name;
    if (c.status == EFI_SUCCESS) {
      EXPECT_TRUE(std::equal(mac.begin(), mac.end(), out)) << c.name;
    } else {
      EXPECT_EQ(out[0], 0xEE) << c.name << ": the buffer is left alone";
    }
  }
  EXPECT_EQ(zv::Crc16Xmodem(RecordBytes(mac, 0, 6, zeroCrcReserved).data() + 2, 10), 0);
}

TEST_F(MacRecords, Port5CrossesAPageAndGoesInTwoTransfers) {
  // The part at its longest write cycle: the second half must still land.
  I2c().Eeprom()->SetWriteCycle(10 * kMillisecond);
  const UINT8 mac[6] = {0x02, 0x4D, 0x51, 0x00, 0x00, 0x05};
  ASSERT_EQ(SetMacE2prom(5, mac), EFI_SUCCESS);
  EXPECT_EQ(Stored(5), RecordBytes({0x02, 0x4D, 0x51, 0x00, 0x00, 0x05}));
  EXPECT_EQ(I2c().MacRecord(5)["state"], "valid");
  EXPECT_EQ(I2c().Eeprom()->Stats().writeCycles, 2u);

  const auto &log = I2c().Controller(4)->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].written, 2u + 4u);
  EXPECT_EQ(log[1].written, 2u + 8u);
  EXPECT_GE(log[1].start - log[0].end, 10 * kMillisecond);
  std::vector<uint32_t> words = DataCommands(kPort4);
  ASSERT_EQ(words.size(), 16u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 2), (std::vector<uint32_t>{0x0C, 0x3C}));
  EXPECT_EQ(words[5] & I2C_CMD_STOP, I2C_CMD_STOP);
  EXPECT_EQ(std::vector<uint32_t>(words.begin() + 6, words.begin() + 8), (std::vector<uint32_t>{0x0C, 0x40}));

  board->GetBus().ClearTrace();
  board->GetClock().Advance(10 * kMillisecond);
  UINT8 out[6] = {};
  ASSERT_EQ(GetMacE2prom(5, out), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(mac, mac + 6, out));
  words = DataCommands(kPort4);
  EXPECT_EQ(words.size(), 2u + 4u + 2u + 8u);
  EXPECT_EQ(words[5], I2C_CMD_READ | I2C_CMD_STOP);
}

TEST_F(MacRecords, ClockUnreadableGivesTheDefaultAddressAndStoresIt) {
  I2c().SetRtcPresent(false);
  UINT8 out[6] = {};
  EXPECT_EQ(GetMacAddr(out, 1), EFI_SUCCESS);
  EXPECT_EQ(Mac(std::to_array(out)), (Mac{0x02, 0x4D, 0x51, 0x2F, 0x02, 0x01}));
  EXPECT_EQ(Stored(1), RecordBytes({0x02, 0x4D, 0x51, 0x2F, 0x02, 0x01}));
}

TEST_F(MacRecords, GeneratedAddressKeepsTheBitsAboveThirtyTwo) {
  Make([](nlohmann::json &j) { j["rtc"]["start"] = "2025-12-31T23:59:50"; });
  UINT8 out[6] = {};
  ASSERT_EQ(GetMacAddr(out, 0), EFI_SUCCESS);
  // Seconds 0x50, minutes 0x59, hours 0x23, day 0x31, month 0x12, ORed at
  // shifts 10, 16, 22, 27 and 32; the counter fills bits 0 to 9.
  const uint64_t value = (0x50ULL << 10) | (0x59ULL << 16) | (0x23ULL << 22) | (0x31ULL << 27) | (0x12ULL << 32);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], uint8_t(value >> 32));
  EXPECT_EQ(out[1], 0x13);
  EXPECT_EQ(out[2], uint8_t(value >> 24));
  EXPECT_EQ(out[3], uint8_t(value >> 16));
  EXPECT_EQ(out[4] & 0xFC, uint8_t(value >> 8) & 0xFC);
  EXPECT_EQ(Stored(0), RecordBytes(std::to_array(out)));

  // The next call reads the stored address and writes nothing.
  const uint64_t cycles = I2c().Eeprom()->Stats().writeCycles;
  UINT8 again[6] = {};
  ASSERT_EQ(GetMacAddr(again, 0), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(out, out + 6, again));
  EXPECT_EQ(I2c().Eeprom()->Stats().writeCycles, cycles);
}

TEST_F(MacRecords, GeneratedAddressIsNoOtherPortsRecord) {
  // The addresses port 3 is given on an erased EEPROM while other ports'
  // records (from port 10 on) hold every address it was given before: the
  // first, then one made again from the clock for each record in the way.
  std::vector<Mac> taken;
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    Make();
    for (size_t i = 0; i < taken.size(); i++) {
      Store(10 + i, RecordBytes(taken[i]));
    }
    UINT8 out[6] = {};
    ASSERT_EQ(GetMacAddr(out, 3), EFI_SUCCESS);
    const Mac mac = std::to_array(out);
    EXPECT_EQ(Stored(3), RecordBytes(mac));
    for (const Mac &other : taken) {
      EXPECT_NE(mac, other);
    }
    if (round < 5) {
      EXPECT_EQ(mac[0], 0x00);
      taken.push_back(mac);
    } else {
      // Four made again, all in use: the last one's final byte moves by the
      // port's index and one.
      Mac moved = taken[4];
      moved[5] = uint8_t(moved[5] + 3 + 1);
      EXPECT_EQ(mac, moved);
    }
  }
}

TEST_F(MacRecords, AddressMadeWithoutARecordIsNotMadeAgainForAnotherPort) {
  // An EEPROM that does not answer: nothing is stored, and on each board
  // below the address is made at the same moment of the same clock. The
  // library (one image, one boot) remembers what it gave port 3.
  I2c().Eeprom()->SetBusyForever(true);
  UINT8 first[6] = {};
  EXPECT_EQ(GetMacAddr(first, 3), EFI_TIMEOUT);
  Make();
  I2c().Eeprom()->SetBusyForever(true);
  UINT8 second[6] = {};
  EXPECT_EQ(GetMacAddr(second, 4), EFI_TIMEOUT);
  EXPECT_EQ(second[0], 0x00);
  EXPECT_NE(Mac(std::to_array(second)), Mac(std::to_array(first)));
}

TEST_F(MacRecords, PortsWhoseRecordWouldLeaveTheEepromAreRefusedWithoutTraffic) {
  UINT8 mac[6] = {0x02, 1, 2, 3, 4, 5};
  UINT8 out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(MAC_E2PROM_MAX_PORT, 84u);
  EXPECT_EQ(GetMacAddr(out, 85), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mac(std::to_array(out)), Mac{});
  EXPECT_EQ(GetMacAddr(out, ~UINTN(0)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetMacE2prom(85, mac), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetMacE2prom(85, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetMacAddr(nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetMacE2prom(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(board->GetBus().Trace().empty());

  // The last record ends at the EEPROM's last bytes but one.
  ASSERT_EQ(SetMacE2prom(84, mac), EFI_SUCCESS);
  EXPECT_EQ(Stored(84), RecordBytes({0x02, 1, 2, 3, 4, 5}));
}

TEST_F(MacRecords, UnreadableEepromKeepsItsRecord) {
  const Mac stored = {0x02, 0x4D, 0x51, 0xAA, 0xBB, 0xCC};
  Store(1, RecordBytes(stored));
  const std::vector<uint8_t> before = Eeprom();
  I2c().Eeprom()->SetBusyForever(true);

  UINT8 out[6] = {};
  EXPECT_EQ(GetMacAddr(out, 1), EFI_TIMEOUT);
  // This boot gets a generated address; the stored record stays.
  EXPECT_EQ(out[0], 0x00);
  EXPECT_NE(Mac(std::to_array(out)), stored);
  EXPECT_EQ(Eeprom(), before);
  EXPECT_EQ(I2c().Eeprom()->Stats().writeCycles, 0u);

  I2c().Eeprom()->SetBusyForever(false);
  EXPECT_EQ(GetMacAddr(out, 1), EFI_SUCCESS);
  EXPECT_EQ(Mac(std::to_array(out)), stored);
}

// What the record operations cost in virtual time, set against the waits
// of the I2C driver itself: the bus clear inside every bring-up, and the
// transmit-empty budgets (501 waits of 2 us on port 4, 1 ms on port 5).
TEST_F(MacRecords, CostOfTheRecordOperations) {
  auto timed = [this](const std::function<void()> &f) {
    const zv::VirtualTime start = Now();
    f();
    return Now() - start;
  };
  const UINT8 mac[6] = {0x02, 0x4D, 0x51, 0x00, 0x00, 0x01};
  UINT8 out[6];

  const zv::VirtualTime busClear = timed([] { ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS); });
  board->GetClock().Advance(10 * kMillisecond);
  board->GetBus().ClearTrace();
  const zv::VirtualTime write = timed([&] { ASSERT_EQ(SetMacE2prom(1, mac), EFI_SUCCESS); });

  // The 12-byte write's last wait for an empty transmit FIFO: from the
  // stop byte's command to the first empty level read after it.
  const auto trace = board->GetBus().TraceOf(kPort4, 0x1000);
  zv::VirtualTime stopAt = 0, emptyAt = 0;
  for (const zv::BusAccess &a : trace) {
    if (a.isWrite && a.address == kPort4 + I2C_REG_DATA_CMD && (a.value & I2C_CMD_STOP)) {
      stopAt = a.time;
    } else if (stopAt != 0 && emptyAt == 0 && !a.isWrite && a.address == kPort4 + I2C_REG_TXFLR && a.value == 0) {
      emptyAt = a.time;
    }
  }
  ASSERT_NE(emptyAt, 0u);
  const zv::VirtualTime budget = 501 * 2 * zv::kMicrosecond;
  const zv::VirtualTime lastWait = emptyAt - stopAt;

  board->GetClock().Advance(10 * kMillisecond);
  const zv::VirtualTime read = timed([&] { ASSERT_EQ(GetMacE2prom(1, out), EFI_SUCCESS); });
  const zv::VirtualTime erased = timed([&] { ASSERT_EQ(GetMacAddr(out, 0), EFI_SUCCESS); });

  // Each operation is its bus clear plus a few milliseconds of bus time;
  // the erased record adds the clock read (1 ms steps on port 5), a bring-up
  // of port 4 to read the other 84 records (each under 2 ms) and one for the
  // write.
  EXPECT_LT(read, busClear + 3 * kMillisecond);
  EXPECT_LT(write, busClear + 5 * kMillisecond);
  EXPECT_LT(erased, 3 * busClear + 84 * 2 * kMillisecond + 15 * kMillisecond);
  EXPECT_LT(lastWait, budget);

  RecordProperty("busClearUs", std::to_string(busClear / zv::kMicrosecond));
  RecordProperty("recordReadUs", std::to_string(read / zv::kMicrosecond));
  RecordProperty("recordWriteUs", std::to_string(write / zv::kMicrosecond));
  RecordProperty("erasedGetMacAddrUs", std::to_string(erased / zv::kMicrosecond));
  RecordProperty("lastTransmitWaitUs", std::to_string(lastWait / zv::kMicrosecond));
  std::printf("bus clear + bring-up %.3f ms; record read %.3f ms; record write %.3f ms; GetMacAddr on an erased "
              "record %.3f ms; last transmit-empty wait of a 12-byte write %.3f ms (%.0f%% of its %.3f ms budget)\n",
              busClear / 1e4, read / 1e4, write / 1e4, erased / 1e4, lastWait / 1e4, 100.0 * lastWait / budget,
              budget / 1e4);
}

}  // namespace

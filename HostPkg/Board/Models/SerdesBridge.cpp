#include "SerdesBridge.h"

#include <Board/Failure.h>

namespace zv {

namespace {

constexpr uint32_t kCtrlBase = 0x00200000;
constexpr uint32_t kCtrlEnd = kCtrlBase + SerdesSocket::kMacros * 0x10000;
constexpr uint32_t kAddress = 0x002CD810;
constexpr uint32_t kWriteData = 0x002CD814;
constexpr uint32_t kCommand = 0x002CD818;
constexpr uint32_t kGo = 0x002CD81C;
constexpr uint32_t kStatus = 0x002CE828;
constexpr uint32_t kReadData = 0x002CE800;
constexpr uint32_t kDone = 1u << 8;
// The bridge's register block: words it does not name read 0.
constexpr uint32_t kBlockBase = 0x002CD000;
constexpr uint32_t kBlockEnd = 0x002CF000;

uint32_t Little32(const uint8_t *bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

void SerdesBridge::ApplyFaults(const nlohmann::json &faults, const std::string &context) {
  for (const auto &fault : faults) {
    if (fault == "never-taken") {
      neverTaken_ = true;
    } else if (fault == "never-done") {
      neverDone_ = true;
    } else {
      Fail(context + ": unknown fault " + fault.dump());
    }
  }
}

bool SerdesBridge::Start(bool read, VirtualTime) {
  if (read) {
    // The command byte written before the repeated start picks what is read.
    readCommand_ = frame_.empty() ? 0 : frame_.back();
    readIndex_ = 0;
  }
  return true;
}

bool SerdesBridge::WriteByte(uint8_t byte, VirtualTime) {
  frame_.push_back(byte);
  return true;
}

uint8_t SerdesBridge::ReadByte(VirtualTime) {
  if (readCommand_ == 0x70) {
    return status_;
  }
  if (readCommand_ == 0x71) {
    return data_[readIndex_++ % 8];
  }
  return 0xFF;
}

void SerdesBridge::Stop(VirtualTime at) {
  Frame(at);
  frame_.clear();
  readCommand_ = 0;
}

void SerdesBridge::Frame(VirtualTime at) {
  const std::vector<uint8_t> &f = frame_;
  if (f.empty()) {
    return;
  }
  counters_.frames++;
  if (f[0] == 0x30 && f.size() == 10 && f[5] == 0x02) {
    readAddress_ = Little32(&f[1]);
  } else if (f[0] == 0x80 && f.size() == 2 && f[1] == 0xAA) {
    const uint32_t aligned = readAddress_ & ~7u;
    const uint32_t low = RegisterRead(aligned, at), high = RegisterRead(aligned + 4, at);
    for (int i = 0; i < 4; i++) {
      data_[i] = static_cast<uint8_t>(low >> (8 * i));
      data_[4 + i] = static_cast<uint8_t>(high >> (8 * i));
    }
    status_ = 0x01;
    counters_.reads++;
  } else if (f[0] == 0x00 && f.size() == 18 && f[14] == 0x02) {
    writeAddress_ = Little32(&f[1]);
    std::copy(f.begin() + 5, f.begin() + 13, writeData_);
    writeEnables_ = f[13];
    writePending_ = true;
  } else if (f[0] == 0x80 && f.size() == 2 && f[1] == 0x55) {
    if (!writePending_) {
      Fail("SerDes bridge: a write trigger without a write frame");
    }
    writePending_ = false;
    const uint32_t aligned = writeAddress_ & ~7u;
    if (writeEnables_ == 0x0F) {
      RegisterWrite(aligned, Little32(&writeData_[0]), at);
    } else if (writeEnables_ == 0xF0) {
      RegisterWrite(aligned + 4, Little32(&writeData_[4]), at);
    } else {
      Fail("SerDes bridge: byte enables " + Hex(writeEnables_) + " (only 0x0F or 0xF0)");
    }
    counters_.writes++;
  } else if (!(f.size() == 1 && (f[0] == 0x70 || f[0] == 0x71))) {
    Fail("SerDes bridge: a frame it does not know, starting " + Hex(f[0]) + ", " + std::to_string(f.size()) +
         " bytes");
  }
}

uint32_t SerdesBridge::RegisterRead(uint32_t address, VirtualTime at) {
  if (address >= kCtrlBase && address < kCtrlEnd) {
    const unsigned macro = (address - kCtrlBase) / 0x10000;
    return static_cast<uint32_t>(remote_.Macro(macro).Ctrl()->Read((address - kCtrlBase) % 0x10000, 4));
  }
  switch (address) {
    case kAddress:
      return address_;
    case kWriteData:
      return writeWord_;
    case kCommand:
      return command_;
    case kGo:
      return (goPending_ && (neverTaken_ || at < takenAt_)) ? 1 : 0;
    case kStatus:
      return (statusDone_ && !neverDone_ && at >= doneAt_) ? kDone : 0;
    case kReadData:
      return readWord_;
    default:
      if (address >= kBlockBase && address < kBlockEnd) {
        return 0;
      }
      Fail("SerDes bridge: no register at " + Hex(address) + " of the remote socket");
  }
}

void SerdesBridge::RegisterWrite(uint32_t address, uint32_t value, VirtualTime at) {
  if (address >= kCtrlBase && address < kCtrlEnd) {
    const unsigned macro = (address - kCtrlBase) / 0x10000;
    remote_.Macro(macro).Ctrl()->Write((address - kCtrlBase) % 0x10000, 4, value);
    return;
  }
  switch (address) {
    case kAddress:
      address_ = value;
      return;
    case kWriteData:
      writeWord_ = value;
      return;
    case kCommand:
      command_ = value;
      return;
    case kGo: {
      if (value != 1) {
        return;
      }
      const uint32_t id = (command_ >> 16) & 0xFF;
      const bool write = (command_ & 0xE000FFFFu) == 0x2000FFFFu;
      if ((command_ & 0xFFFF) != 0xFFFF || id < 0x50 || id > 0x53) {
        Fail("SerDes bridge: command " + Hex(command_) + " names no 30G macro");
      }
      SerdesMacroBase &macro = remote_.Macro(id - 0x50);
      if (write) {
        macro.Csr()->Write(2ull * address_, 4, writeWord_ & 0xFFFF);
        counters_.csrWrites++;
      } else {
        readWord_ = static_cast<uint32_t>(macro.Csr()->Read(2ull * address_, 4)) & 0xFFFF;
        counters_.csrReads++;
      }
      goPending_ = true;
      statusDone_ = true;
      takenAt_ = at + kGoTime;
      doneAt_ = at + kDoneTime;
      return;
    }
    default:
      Fail("SerDes bridge: no register at " + Hex(address) + " of the remote socket");
  }
}

nlohmann::json SerdesBridge::Report() const {
  return {{"frames", counters_.frames},
          {"reads", counters_.reads},
          {"writes", counters_.writes},
          {"csrReads", counters_.csrReads},
          {"csrWrites", counters_.csrWrites}};
}

}  // namespace zv

// Register sequences written the way the macro's documentation writes them,
// and a check of the bus trace against them.
//
// One step a line (or several, separated by ';'):
//   0x1F0[13:5] := 50       a field write: a read of the register, then a
//                           write of its other bits as read with the field set
//   0x1F0[12] := 1          a one-bit field
//   D+0x84 := 0x3A98        a whole-word write (no read needed)
//   D+0x82 := 0x7AF8 OR old[1:0]   a whole-word write keeping bits of the
//                           value read just before
//   ctrl 0x2A14 := 1        a 32-bit control word write
// Registers may be relative to a symbol the caller binds (D for DS(n), and
// L, A, B, C, E, P, S, W for the per-lane mailbox words); numbers are
// decimal or 0x-hexadecimal.
//
// The check walks the accesses to one macro's two windows in order: every
// write must be the next step, with the value the step gives over what the
// code last read of that register; reads (polls, the reads of field
// writes) are free, but a field write needs a read of its register since
// the previous write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <Board/Bus.h>

namespace serdes_test {

struct Step {
  bool ctrl = false;
  uint32_t reg = 0;
  bool field = false;
  unsigned msb = 15, lsb = 0;
  uint32_t value = 0;
  uint16_t keep = 0;  // whole-word writes: bits kept from the last read
  std::string text;
};

using Symbols = std::map<std::string, uint32_t>;

inline uint32_t Number(const std::string &text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 0)); }

inline std::string Trim(const std::string &text) {
  const auto first = text.find_first_not_of(" \n\t");
  const auto last = text.find_last_not_of(" \n\t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// "[13:5]" or "[12]" -> msb, lsb
inline void Bits(const std::string &text, unsigned &msb, unsigned &lsb) {
  const std::string inner = text.substr(1, text.size() - 2);
  const auto colon = inner.find(':');
  msb = Number(inner.substr(0, colon));
  lsb = colon == std::string::npos ? msb : Number(inner.substr(colon + 1));
}

inline std::vector<Step> Expand(const std::string &text, const Symbols &symbols = {}) {
  std::vector<Step> steps;
  std::string all = text;
  for (char &c : all) {
    if (c == '\n') {
      c = ';';
    }
  }
  std::stringstream stream(all);
  std::string item;
  while (std::getline(stream, item, ';')) {
    item = Trim(item);
    if (item.empty()) {
      continue;
    }
    Step step;
    step.text = item;
    std::string left = Trim(item.substr(0, item.find(":=")));
    std::string right = Trim(item.substr(item.find(":=") + 2));
    if (left.rfind("ctrl ", 0) == 0) {
      step.ctrl = true;
      left = Trim(left.substr(5));
    }
    const auto bracket = left.find('[');
    std::string reg = left.substr(0, bracket);
    if (bracket != std::string::npos) {
      step.field = true;
      Bits(left.substr(bracket), step.msb, step.lsb);
    }
    const auto plus = reg.find('+');
    if (plus != std::string::npos) {
      step.reg = symbols.at(Trim(reg.substr(0, plus))) + Number(Trim(reg.substr(plus + 1)));
    } else if (symbols.count(Trim(reg))) {
      step.reg = symbols.at(Trim(reg));
    } else {
      step.reg = Number(Trim(reg));
    }
    const auto keep = right.find(" OR old");
    if (keep != std::string::npos) {
      unsigned msb, lsb;
      Bits(right.substr(keep + 7), msb, lsb);
      step.keep = static_cast<uint16_t>(((1u << (msb - lsb + 1)) - 1) << lsb);
      right = right.substr(0, keep);
    }
    step.value = Number(Trim(right));
    steps.push_back(step);
  }
  return steps;
}

// The steps of several pieces in order.
inline std::vector<Step> Concat(std::initializer_list<std::vector<Step>> pieces) {
  std::vector<Step> all;
  for (const auto &piece : pieces) {
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

inline void ExpectSequence(const std::vector<zv::BusAccess> &trace, uint64_t csrBase, uint64_t ctrlBase,
                           const std::vector<Step> &steps) {
  constexpr uint64_t kCsrSize = 0x80000, kCtrlSize = 0x10000;
  std::map<uint64_t, uint32_t> lastRead;
  size_t next = 0;
  for (const zv::BusAccess &a : trace) {
    const bool csr = a.address >= csrBase && a.address < csrBase + kCsrSize;
    const bool ctrl = a.address >= ctrlBase && a.address < ctrlBase + kCtrlSize;
    if (!csr && !ctrl) {
      continue;
    }
    if (!a.isWrite) {
      lastRead[a.address] = static_cast<uint32_t>(a.value);
      continue;
    }
    const std::string where = (csr ? "CSR " : "control ") +
                              std::to_string(csr ? (a.address - csrBase) / 2 : a.address - ctrlBase);
    if (next >= steps.size()) {
      ADD_FAILURE() << "write beyond the sequence at " << where << " value 0x" << std::hex << a.value;
      return;
    }
    const Step &s = steps[next++];
    const uint64_t address = s.ctrl ? ctrlBase + s.reg : csrBase + 2ull * s.reg;
    if (a.address != address) {
      ADD_FAILURE() << "step " << next << " \"" << s.text << "\": the write went to " << std::hex << "0x"
                    << (csr ? (a.address - csrBase) / 2 : a.address - ctrlBase) << (csr ? " (CSR)" : " (control)");
      return;
    }
    uint32_t expected = s.value;
    if (s.field || s.keep) {
      auto read = lastRead.find(address);
      if (read == lastRead.end()) {
        ADD_FAILURE() << "step " << next << " \"" << s.text << "\": written without a read first";
        return;
      }
      if (s.field) {
        const uint32_t mask = ((1u << (s.msb - s.lsb + 1)) - 1) << s.lsb;
        expected = ((read->second & ~mask) | (s.value << s.lsb)) & 0xFFFF;
      } else {
        expected = s.value | (read->second & s.keep);
      }
    }
    EXPECT_EQ(a.value, expected) << "step " << next << " \"" << s.text << "\"";
    // A field write needs a fresh read.
    lastRead.erase(address);
  }
  EXPECT_EQ(next, steps.size()) << "the trace ends before step " << next + 1
                                << (next < steps.size() ? " \"" + steps[next].text + "\"" : std::string());
}

}  // namespace serdes_test

// What the macro tests of both types share: the default board, whose host
// services the library reaches, with the macro table filled; a check of a
// routine's writes to one macro against a register sequence; printf-style
// text for the printer's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Board/Board.h>

#include <Library/HostServicesLib.h>
#include <Library/SerdesLib.h>

#include "SerdesSequence.h"

namespace serdes_test {

inline std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

class MacroBoard : public ::testing::Test {
 protected:
  MacroBoard() { Make(zv::BoardConfig::Default()); }
  ~MacroBoard() override { gZvHost = nullptr; }

  void Make(zv::BoardConfig config) {
    gZvHost = nullptr;
    board.reset();
    board = std::make_unique<zv::Board>(std::move(config));
    gZvHost = board->HostServices();
    serdes_macro_table_init();
  }

  // Runs fn with a fresh trace and checks the writes to macro m against steps.
  void Expect(uint32_t m, const std::vector<Step> &steps, const std::function<void()> &fn) {
    board->GetBus().ClearTrace();
    fn();
    ExpectSequence(board->GetBus().Trace(), gSerdesMacroDesc[0][m].CsrBase, gSerdesMacroDesc[0][m].CtrlBase, steps);
  }

  std::string Serial() { return board->Serial().Text(); }
  zv::VirtualTime Now() { return board->GetClock().Now(); }

  std::unique_ptr<zv::Board> board;
};

}  // namespace serdes_test

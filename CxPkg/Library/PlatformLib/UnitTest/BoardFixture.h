// A board with its host services table in place, so that library code runs
// against the models (MMIO, delays, serial log) without an image around it.
#pragma once

#include <gtest/gtest.h>

#include <Board/Board.h>

#include <Library/HostServicesLib.h>

class PlatformLibBoard : public ::testing::Test {
 protected:
  PlatformLibBoard() { gZvHost = board.HostServices(); }
  ~PlatformLibBoard() override { gZvHost = nullptr; }

  zv::Board board;
};

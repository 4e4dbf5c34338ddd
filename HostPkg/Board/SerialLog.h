// The debug UART seen from the wire: every byte the images send, with the
// virtual time at which each line began, and bytes queued for them to read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"

namespace zv {

struct SerialLine {
  VirtualTime time;
  std::string text;  // without the line end; '\r' dropped
};

class SerialLog {
 public:
  void Write(const uint8_t *bytes, size_t length, VirtualTime now);

  const std::string &Text() const { return text_; }
  std::vector<SerialLine> Lines() const;
  bool Contains(std::string_view needle) const { return text_.find(needle) != std::string::npos; }
  size_t Count(std::string_view needle) const;
  void Clear();

  // Copies every byte to a stream as it arrives (zvsim shows the log live).
  void SetEcho(std::FILE *stream) { echo_ = stream; }

  void QueueInput(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  size_t Read(uint8_t *buffer, size_t length);
  bool Poll() const { return !input_.empty(); }

 private:
  std::string text_;
  std::vector<std::pair<size_t, VirtualTime>> lineStarts_;
  bool atLineStart_ = true;
  std::deque<uint8_t> input_;
  std::FILE *echo_ = nullptr;
};

}  // namespace zv

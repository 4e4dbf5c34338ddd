/*
 * Keeps the bytes sent as one string with the offset and time of each line's first byte, and cuts
 * out lines only on request; queued input is held apart and survives a clear.
 */
#include "SerialLog.h"

namespace zv {

void SerialLog::Write(const uint8_t *bytes, size_t length, VirtualTime now) {
  for (size_t i = 0; i < length; i++) {
    // The mark waits for the byte after a newline, so text ending in '\n' gets no empty last line;
    // "a\nb" gives line starts 0 and 2.
    if (atLineStart_) {
      lineStarts_.emplace_back(text_.size(), now);
      atLineStart_ = false;
    }
    text_.push_back(static_cast<char>(bytes[i]));
    if (bytes[i] == '\n') {
      atLineStart_ = true;
    }
  }
  if (echo_ != nullptr && length != 0) {
    std::fwrite(bytes, 1, length, echo_);
    std::fflush(echo_);
  }
}

std::vector<SerialLine> SerialLog::Lines() const {
  std::vector<SerialLine> lines;
  for (size_t i = 0; i < lineStarts_.size(); i++) {
    size_t begin = lineStarts_[i].first;
    size_t end = (i + 1 < lineStarts_.size()) ? lineStarts_[i + 1].first : text_.size();
    std::string line;
    for (size_t k = begin; k < end; k++) {
      if (text_[k] != '\r' && text_[k] != '\n') {
        line.push_back(text_[k]);
      }
    }
    lines.push_back({lineStarts_[i].second, std::move(line)});
  }
  return lines;
}

size_t SerialLog::Count(std::string_view needle) const {
  size_t count = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa". An empty needle counts as 0.
  for (size_t at = text_.find(needle); !needle.empty() && at != std::string::npos;
       at = text_.find(needle, at + needle.size())) {
    count++;
  }
  return count;
}

void SerialLog::Clear() {
  text_.clear();
  lineStarts_.clear();
  atLineStart_ = true;
}

size_t SerialLog::Read(uint8_t *buffer, size_t length) {
  size_t count = 0;
  while (count < length && !input_.empty()) {
    buffer[count++] = input_.front();
    input_.pop_front();
  }
  return count;
}

}  // namespace zv

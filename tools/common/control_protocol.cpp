/*
 * Frames an incoming byte stream into lines and converts bytes to and from hexadecimal text.
 * take() checks line lengths and stores the bytes, and next() hands out whole lines until none is
 * left. Overflow is final: take() then refuses everything that follows.
 */
#include "tools/common/control_protocol.h"

namespace orvanwl::tools {

bool LineBuffer::take(std::string_view bytes) {
  if (overflowed_) return false;
  // Drop what was handed out before the buffer grows.
  if (start_ > 0 && start_ == data_.size()) {
    // Consumed bytes cost nothing to drop once all are handed out; otherwise they stay until over
    // 64 KiB, so that small lines don't each move the rest.
    data_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    data_.erase(0, start_);
    start_ = 0;
  }
  // Every line the bytes end or begin counts, not only the one left open: a
  // line past the limit that also ends in these bytes is as long.
  for (std::string_view rest = bytes;;) {
    size_t newline = rest.find('\n');
    size_t run = newline == std::string_view::npos ? rest.size() : newline;
    if (open_ + run > limit_) {
      overflowed_ = true;
      // Whole lines not yet fetched go too, so next() finds nothing after an overflow.
      data_.clear();
      start_ = scanned_ = open_ = 0;
      return false;
    }
    if (newline == std::string_view::npos) {
      open_ += run;
      break;
    }
    open_ = 0;
    rest.remove_prefix(newline + 1);
  }
  data_.append(bytes);
  return true;
}

std::optional<std::string> LineBuffer::next() {
  size_t end = data_.find('\n', start_ + scanned_);
  if (end == std::string::npos) {
    // Remembers the searched part, so a long line arriving in pieces isn't searched from its start
    // each time.
    scanned_ = data_.size() - start_;
    return std::nullopt;
  }
  std::string line = data_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string hexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

namespace {
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<uint8_t>> hexDecode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == ':' || c == '-') {
      // A leading separator is refused; one inside a pair fails as a digit. "0a:FF" gives 10 and
      // 255.
      if (out.empty() && i == 0) return std::nullopt;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    int high = digit(c), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(uint8_t(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace orvanwl::tools

// Readable values for the cases of parameterized tests. GoogleTest prints a
// parameter it knows no printer for as a dump of its bytes; a case struct
// gets a PrintTo that names its fields instead:
//
//   void PrintTo(const AgeCase& c, std::ostream* os) {
//     CaseText(os).field("what", c.what).field("age", c.age);
//   }
//
// prints `{what: "300 s and 1 ms", age: 300001 (0x493E1)}`. Numbers come in
// decimal and, past 9, in hexadecimal too; lists of numbers in hexadecimal;
// station addresses as 02:00:00:00:00:0A; texts quoted; functions as
// `(code)`; pointers as null or the value they point to; anything else as
// GoogleTest prints it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvanwl::test {

class CaseText {
 public:
  explicit CaseText(std::ostream* os) : os_(os) { *os_ << '{'; }
  ~CaseText() { *os_ << '}'; }
  CaseText(const CaseText&) = delete;
  CaseText& operator=(const CaseText&) = delete;

  template <class T>
  CaseText& field(std::string_view name, const T& value) {
    if (!first_) *os_ << ", ";
    first_ = false;
    *os_ << name << ": ";
    describe(value);
    return *this;
  }

 private:
  void describe(bool value) { *os_ << (value ? "true" : "false"); }
  void describe(const char* text) {
    if (text == nullptr) {
      *os_ << "null";
    } else {
      *os_ << ::testing::PrintToString(std::string(text));
    }
  }
  void describe(const std::string& text) { *os_ << ::testing::PrintToString(text); }
  void describe(std::string_view text) { describe(std::string(text)); }
  template <class R, class... A>
  void describe(const std::function<R(A...)>& f) {
    *os_ << (f ? "(code)" : "null");
  }
  // A station address as it is written: 02:00:00:00:00:0A.
  void describe(const std::array<uint8_t, 6>& address) {
    auto flags = os_->flags();
    auto fill = os_->fill('0');
    *os_ << std::uppercase << std::hex;
    for (size_t i = 0; i < address.size(); ++i) {
      *os_ << (i ? ":" : "") << std::setw(2) << unsigned(address[i]);
    }
    os_->fill(fill);
    os_->flags(flags);
  }
  // Numbers in a list come in hexadecimal alone: {0x28, 0x25}.
  template <class T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
  void describe(const std::vector<T>& values) {
    auto flags = os_->flags();
    *os_ << '{' << std::uppercase << std::hex;
    for (size_t i = 0; i < values.size(); ++i) {
      *os_ << (i ? ", 0x" : "0x") << static_cast<uint64_t>(values[i]);
    }
    *os_ << '}';
    os_->flags(flags);
  }
  template <class T>
  void describe(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      number(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_integral_v<T>) {
      number(value);
    } else if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) {
        *os_ << "null";
      } else {
        describe(*value);
      }
    } else if constexpr (std::is_member_pointer_v<T>) {
      *os_ << "(member)";
    } else {
      *os_ << ::testing::PrintToString(value);
    }
  }
  template <std::integral T>
  void number(T value) {
    if constexpr (std::is_signed_v<T>) {
      auto v = static_cast<int64_t>(value);
      *os_ << v;
      if (v > 9) hex(static_cast<uint64_t>(v));
    } else {
      auto v = static_cast<uint64_t>(value);
      *os_ << v;
      if (v > 9) hex(v);
    }
  }
  void hex(uint64_t v) {
    auto flags = os_->flags();
    *os_ << " (0x" << std::uppercase << std::hex << v << ')';
    os_->flags(flags);
  }

  std::ostream* os_;
  bool first_ = true;
};

}  // namespace orvanwl::test

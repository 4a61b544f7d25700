// A table of text cells laid out in columns for the terminal.
#pragma once

#include <string>
#include <vector>

namespace orvanwl::sim {

class TextTable {
 public:
  // `alignNumbers`: cells that are numbers are right-aligned.
  explicit TextTable(std::vector<std::string> header, bool alignNumbers = true)
      : header_(std::move(header)), alignNumbers_(alignNumbers) {}
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  size_t rows() const { return rows_.size(); }
  // The header, a rule, then one line per row; numbers are right-aligned.
  std::vector<std::string> lines() const;

 private:
  std::vector<std::string> header_;
  bool alignNumbers_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace orvanwl::sim

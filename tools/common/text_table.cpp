#include "tools/common/text_table.h"

#include <algorithm>
#include <cctype>

namespace orvanwl::sim {

namespace {

bool numeric(const std::string& cell) {
  return !cell.empty() && std::all_of(cell.begin(), cell.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

}  // namespace

std::vector<std::string> TextTable::lines() const {
  std::vector<size_t> width(header_.size(), 0);
  for (size_t i = 0; i < header_.size(); ++i) width[i] = header_[i].size();
  for (const auto& row : rows_)
    for (size_t i = 0; i < row.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], row[i].size());
  auto render = [&](const std::vector<std::string>& cells, bool align) {
    std::string line;
    for (size_t i = 0; i < width.size(); ++i) {
      std::string cell = i < cells.size() ? cells[i] : "";
      std::string pad(width[i] - std::min(width[i], cell.size()), ' ');
      if (i > 0) line += "  ";
      line += align && numeric(cell) ? pad + cell : cell + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  };
  std::vector<std::string> out{render(header_, false)};
  size_t total = 0;
  for (size_t w : width) total += w;
  out.push_back(std::string(total + 2 * (width.empty() ? 0 : width.size() - 1), '-'));
  for (const auto& row : rows_) out.push_back(render(row, alignNumbers_));
  return out;
}

}  // namespace orvanwl::sim

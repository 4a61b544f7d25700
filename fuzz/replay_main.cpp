// Replays corpus files through a fuzz target's entry function, without
// libFuzzer: for the normal build's tests (and for a found input).
//
//   <target>_replay [--require place,place...] [--slowest N] FILE_OR_DIRECTORY...
//
// Prints how often each counted place was reached (and, with --slowest, the
// N inputs that took the most wall time); exits 1 when a required place was
// never reached or no input was found.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/reach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
  } else if (std::filesystem::exists(path)) {
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> required;
  std::vector<std::filesystem::path> files;
  size_t slowest = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--require" && i + 1 < argc) {
      for (const std::string& place : splitList(argv[++i])) required.push_back(place);
      continue;
    }
    if (arg == "--slowest" && i + 1 < argc) {
      slowest = std::stoul(argv[++i]);
      continue;
    }
    for (const auto& file : inputsUnder(arg)) files.push_back(file);
  }
  if (files.empty()) {
    std::fprintf(stderr, "replay: no input files\n");
    return 1;
  }
  std::vector<std::pair<double, std::string>> times;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.emplace_back(took.count(), file.string());
  }
  std::printf("replay: %zu inputs\n", files.size());
  std::sort(times.rbegin(), times.rend());
  for (size_t i = 0; i < slowest && i < times.size(); ++i)
    std::printf("  %8.2f ms  %s\n", times[i].first, times[i].second.c_str());
  for (const auto& [place, count] : orvanwl::fuzz::reached())
    std::printf("  %-24s %llu\n", place.c_str(), static_cast<unsigned long long>(count));
  int status = 0;
  for (const std::string& place : required) {
    auto found = orvanwl::fuzz::reached().find(place);
    if (found == orvanwl::fuzz::reached().end() || found->second == 0) {
      std::printf("replay: never reached: %s\n", place.c_str());
      status = 1;
    }
  }
  return status;
}

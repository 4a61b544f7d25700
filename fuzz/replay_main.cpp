// Replays corpus files through a fuzz target's entry function, without
// libFuzzer: for the normal build's tests (and for a found input).
//
//   <target>_replay [--require place,place...] [--slowest N] FILE_OR_DIRECTORY...
//   <target>_replay --help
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

// Resolved at link time to the target built into this program. With C linkage the linker compares
// the name alone, so a change to the parameter types here or in the target would not be caught.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A path that does not exist gives an empty list rather than an error; main notices only when no
// argument gave any file.
std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
  } else if (std::filesystem::exists(path)) {
    files.push_back(path);
  }
  // Directory iteration has no fixed order; sorting makes each run replay the same files in the
  // same sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// Empty items are dropped, so "a,,b," gives a and b, and an empty string gives an empty list.
std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// A format string with two %s, so each printf that uses it must pass the program name twice.
constexpr const char* kUsage =
    "usage: %s [--require PLACE,PLACE...] [--slowest N] FILE_OR_DIRECTORY...\n"
    "       %s --help\n"
    "Runs the fuzz target's entry function on every file given (and every file under\n"
    "a directory given), without libFuzzer, and prints how often each counted place\n"
    "was reached.\n"
    "  --require PLACE,...  fail (exit 1) when one of these places was never reached\n"
    "  --slowest N          also print the N inputs that took the most wall time\n"
    "  --help               show this text\n"
    "Exit status: 0 done, 1 a required place never reached or no input found, 2 bad\n"
    "command line.\n";

std::string programName(const char* argv0) {
  return std::filesystem::path(argv0 ? argv0 : "replay").filename().string();
}

// Returns the exit status 2 so that main can report and leave in one statement. This text goes to
// stderr, while --help prints to stdout.
int usageError(const std::string& program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
  std::fprintf(stderr, kUsage, program.c_str(), program.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> required;
  std::vector<std::filesystem::path> files;
  size_t slowest = 0;
  const std::string program = programName(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, program.c_str(), program.c_str());
      return 0;
    }
    // Checked before the ++i in the two branches below, which would otherwise step onto the null
    // pointer that ends argv.
    if ((arg == "--require" || arg == "--slowest") && i + 1 == argc)
      return usageError(program, arg + " needs a value");
    if (arg == "--require") {
      // Repeated --require options add up; a later one does not replace an earlier one.
      for (const std::string& place : splitList(argv[++i])) required.push_back(place);
      continue;
    }
    if (arg == "--slowest") {
      std::string count = argv[++i];
      // std::stoul would accept "-1" or " 5" and throw on an empty or overflowing text. Digits
      // only, at most nine of them, keeps the value within 999999999, which fits even a 32-bit
      // unsigned long.
      if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
          count.size() > 9)
        return usageError(program, "--slowest: '" + count + "' is not a whole number");
      slowest = std::stoul(count);
      continue;
    }
    if (arg.starts_with("-")) return usageError(program, "unknown option '" + arg + "'");
    // Sorted within one argument; the arguments themselves keep their command line order.
    for (const auto& file : inputsUnder(arg)) files.push_back(file);
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: no input files\n", program.c_str());
    return 1;
  }
  std::vector<std::pair<double, std::string>> times;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Taken after the file is read, so the time covers the target alone and not the disk.
    auto start = std::chrono::steady_clock::now();
    // A failed check aborts inside this call, so the summary below is printed only when every
    // input passed.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.emplace_back(took.count(), file.string());
  }
  std::printf("replay: %zu inputs\n", files.size());
  // Sorting through reverse iterators puts the largest time first: 1, 5, 3 becomes 5, 3, 1.
  std::sort(times.rbegin(), times.rend());
  for (size_t i = 0; i < slowest && i < times.size(); ++i)
    std::printf("  %8.2f ms  %s\n", times[i].first, times[i].second.c_str());
  for (const auto& [place, count] : orvanwl::fuzz::reached())
    std::printf("  %-24s %llu\n", place.c_str(), static_cast<unsigned long long>(count));
  int status = 0;
  // Goes on after a miss, so that one run names every required place that was not reached.
  for (const std::string& place : required) {
    auto found = orvanwl::fuzz::reached().find(place);
    if (found == orvanwl::fuzz::reached().end() || found->second == 0) {
      std::printf("replay: never reached: %s\n", place.c_str());
      status = 1;
    }
  }
  return status;
}

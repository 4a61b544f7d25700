// scenario-schema: writes what the scenario schema's tables describe, or
// checks that the repository's copies are current.
//
//   scenario-schema --json                       the JSON Schema of scenario files
//   scenario-schema --ranges                     every member's numeric range, as JSON
//   scenario-schema --check-json FILE            FILE is that JSON Schema (exit 1 if not)
//   scenario-schema --update-json FILE
//   scenario-schema --check-document FILE        FILE's member tables are the schema's
//   scenario-schema --update-document FILE
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/common/version.h"
#include "tools/orvanwl-sim/scenario/schema_document.h"

namespace {

using namespace orvanwl::sim;

// Goes to stdout with exit 0 when asked for by --help or -h, and to stderr with exit 2 when the
// arguments match no mode.
constexpr const char* kUsage =
    "usage: scenario-schema --json | --check-json FILE | --update-json FILE |\n"
    "                       --check-document FILE | --update-document FILE |\n"
    "                       --ranges | --help | --version\n"
    "Writes the JSON Schema of scenario files from the runner's scenario tables, or\n"
    "checks (exit 1 when stale) or rewrites a copy of it, or the member tables\n"
    "between the markers of SCENARIOS.md. --ranges writes every numeric range the\n"
    "tables give a member (by kind where it depends on the kind), as JSON.\n";

// Returns nullopt only when the file can't be opened; an empty file gives an empty string, which
// callers then compare or parse as ordinary text. Binary mode keeps line endings as they are on
// disk, so the check in json() compares exact bytes.
std::optional<std::string> readText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed open leaves the stream in a failed state, so the write does nothing and the final test
// returns false.
bool writeText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before the test brings out errors, such as a full disk, that buffered output would
  // otherwise hold back until the destructor, where they'd be lost.
  return bool(out.flush());
}

// Both the check and the update use this text, final newline included, so a file just written by
// --update-json passes --check-json.
std::string jsonText() { return scenarioJsonSchema().dump(2) + "\n"; }

// Returns the exit status: 0 when current or written, 1 when stale, 2 when the file can't be read
// or written.
int json(const std::string& file, bool update) {
  std::optional<std::string> text = readText(file);
  // Updating replaces the whole file, so it doesn't matter whether the read succeeded: a missing
  // file is created.
  if (update) {
    if (!writeText(file, jsonText())) {
      std::cerr << "scenario-schema: cannot write " << file << "\n";
      return 2;
    }
    return 0;
  }
  if (!text) {
    std::cerr << "scenario-schema: cannot read " << file << "\n";
    return 2;
  }
  if (*text == jsonText()) return 0;
  std::cerr << file
            << ": is not the JSON Schema the scenario tables describe; write it again with "
               "scenario-schema --update-json "
            << file << "\n";
  return 1;
}

// Unlike json(), needs a readable file even to update, because the new text is built from the
// existing one.
int document(const std::string& file, bool update) {
  std::optional<std::string> text = readText(file);
  if (!text) {
    std::cerr << "scenario-schema: cannot read " << file << "\n";
    return 2;
  }
  UpdatedDocument updated = updateScenarioDocument(*text);
  for (const std::string& p : updated.problems) std::cerr << file << ": " << p << "\n";
  // Problems end both modes with 1 before any write, so a document that has them stays untouched
  // on disk.
  if (!updated.problems.empty()) return 1;
  if (update) {
    if (!writeText(file, updated.text)) {
      std::cerr << "scenario-schema: cannot write " << file << "\n";
      return 2;
    }
    return 0;
  }
  // Names each stale table on its own line, so one run shows them all.
  for (const std::string& marker : updated.changed)
    std::cerr << file << ": the table <!-- " << marker
              << " --> is not what the scenario tables say; write it again with "
                 "scenario-schema --update-document "
              << file << "\n";
  return updated.changed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments, option stays empty, matches no mode and falls through to the usage error.
  std::string option = argc > 1 ? argv[1] : "";
  if (argc == 2 && (option == "--help" || option == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc == 2 && option == "--version") {
    std::cout << "scenario-schema " << orvanwl::tools::kProjectVersion << "\n";
    return 0;
  }
  if (argc == 2 && option == "--ranges") {
    std::cout << scenarioRanges().dump(2) << "\n";
    return 0;
  }
  if (argc == 2 && option == "--json") {
    std::cout << jsonText();
    return 0;
  }
  if (argc == 3 && (option == "--check-json" || option == "--update-json"))
    return json(argv[2], option == "--update-json");
  if (argc == 3 && (option == "--check-document" || option == "--update-document"))
    return document(argv[2], option == "--update-document");
  // Argument counts must match exactly: "--json out.json" has argc 3, so it lands here and not in
  // the --json branch.
  std::cerr << kUsage;
  return 2;
}

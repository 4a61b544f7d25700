// What the scenario schema's tables write: the member tables of
// SCENARIOS.md and the JSON Schema of scenario files (for editors'
// completion and for checking files with any JSON Schema validator).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::sim {

// The JSON Schema (draft 7) of scenario files.
nlohmann::ordered_json scenarioJsonSchema();

// Every numeric range the scenario tables give a member, for tests that try
// the boundaries: [{"section", "member", "type", "min", "max", "when":
// {"member", "values"}}]; "type" is "integer", "number", "time" (in
// microseconds) or "items" (a list's length); "when" for a range that holds
// only while another member (the kind) has one of the values.
nlohmann::ordered_json scenarioRanges();

// The generated blocks of SCENARIOS.md, each between
// "<!-- members: SECTION -->" (or "<!-- names: WHAT -->") and "<!-- end -->".
struct DocumentBlock {
  std::string marker;  // "members: card"
  std::string text;    // the table, one line per row, each ending in '\n'
};
std::vector<DocumentBlock> scenarioDocumentBlocks();

// The document with every block as the schema writes it, or the problems:
// a block the document lacks, one the schema does not know, a marker
// without its end. `changed` names the blocks that differ.
struct UpdatedDocument {
  std::string text;
  std::vector<std::string> changed;
  std::vector<std::string> problems;
};
UpdatedDocument updateScenarioDocument(std::string_view document);

}  // namespace orvanwl::sim

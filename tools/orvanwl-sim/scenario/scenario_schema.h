// The schema of scenario files: a table per kind of object (scenario_schema.cpp),
// read by schema.h's one loop. SCENARIOS.md's member tables and
// scenario.schema.json are written from the same tables (scenario-schema).
#pragma once

#include <string_view>
#include <vector>

#include "tools/orvanwl-sim/scenario/json_reader.h"
#include "tools/orvanwl-sim/scenario/scenario.h"
#include "tools/orvanwl-sim/scenario/schema.h"

namespace orvanwl::sim {

// Reads a document (valid JSON, no member named twice) into `scenario`,
// whose file and directory are set.
void readScenario(Reader& r, const json& document, Scenario& scenario);

// Every section, the scenario's first.
std::vector<schema::SectionInfo> scenarioSections();
// Every list of names with a table of its own in the document.
std::vector<const schema::Choices*> scenarioNameLists();
// The configuration keys the driver reads, spelled as it spells them.
std::span<const std::string_view> driverKeys();

}  // namespace orvanwl::sim

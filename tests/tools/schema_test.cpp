// The scenario schema's tables: the checker, SCENARIOS.md's member tables and
// the JSON Schema all come from them, and a document that differs is found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tools/common/oid_names.h"
#include "tools/orvanwl-sim/scenario/load.h"
#include "tools/orvanwl-sim/scenario/scenario_schema.h"
#include "tools/orvanwl-sim/scenario/schema_document.h"

namespace orvanwl::sim {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A document of every generated block, each with a line of prose before it.
std::string wholeDocument() {
  std::string text = "# scenarios\n";
  for (const DocumentBlock& b : scenarioDocumentBlocks())
    text += "\nProse.\n\n<!-- " + b.marker + " -->\n" + b.text + "<!-- end -->\n";
  return text;
}

TEST(ScenarioDocument, WithEveryTableAsTheSchemaSaysIsCurrent) {
  std::string text = wholeDocument();
  UpdatedDocument updated = updateScenarioDocument(text);
  EXPECT_THAT(updated.problems, IsEmpty());
  EXPECT_THAT(updated.changed, IsEmpty());
  EXPECT_EQ(updated.text, text);
}

TEST(ScenarioDocument, ARowThatDiffersIsFoundAndWrittenAgain) {
  std::string text = wholeDocument();
  size_t row = text.find("| `ioBase` |");
  ASSERT_NE(row, std::string::npos);
  std::string edited = text;
  edited.replace(edited.find("0x300", row), 5, "0x280");
  UpdatedDocument updated = updateScenarioDocument(edited);
  EXPECT_THAT(updated.problems, IsEmpty());
  EXPECT_THAT(updated.changed, ElementsAre("members: card"));
  EXPECT_EQ(updated.text, text);
}

TEST(ScenarioDocument, AMissingOrUnknownTableIsAProblem) {
  std::string text = wholeDocument();
  size_t open = text.find("<!-- members: fault -->");
  size_t end = text.find("<!-- end -->", open) + std::string("<!-- end -->\n").size();
  std::string without = text.substr(0, open) + text.substr(end);
  EXPECT_THAT(updateScenarioDocument(without).problems,
              ElementsAre("the document has no <!-- members: fault --> table"));
  EXPECT_THAT(updateScenarioDocument(text + "<!-- members: nothing -->\n<!-- end -->\n").problems,
              ElementsAre("<!-- members: nothing --> is no table of the schema"));
  EXPECT_THAT(updateScenarioDocument(text + "<!-- members: card -->\n").problems,
              ElementsAre("<!-- members: card --> has no <!-- end -->"));
}

// Every reference of the JSON Schema names a definition, and every member of
// every section is a property of its definition.
TEST(ScenarioJsonSchema, DefinesEveryMemberAndEveryReference) {
  nlohmann::ordered_json schema = scenarioJsonSchema();
  const auto& definitions = schema["definitions"];
  std::vector<std::string> missing;
  std::function<void(const nlohmann::ordered_json&)> walk = [&](const nlohmann::ordered_json& j) {
    if (j.is_object()) {
      if (auto ref = j.find("$ref"); ref != j.end()) {
        std::string name = ref->get<std::string>().substr(std::string("#/definitions/").size());
        if (!definitions.contains(name)) missing.push_back(name);
      }
      for (const auto& [key, value] : j.items()) walk(value);
    } else if (j.is_array()) {
      for (const auto& value : j) walk(value);
    }
  };
  walk(schema);
  EXPECT_THAT(missing, IsEmpty());
  for (const schema::SectionInfo& section : scenarioSections()) {
    ASSERT_TRUE(definitions.contains(std::string(section.name))) << section.name;
    const auto& properties = definitions[std::string(section.name)]["properties"];
    for (const schema::MemberInfo& m : section.members)
      EXPECT_TRUE(properties.contains(std::string(m.name))) << section.name << "/" << m.name;
  }
}

// The checker names the members a section allows from its table.
TEST(ScenarioChecker, NamesTheMembersOfTheTable) {
  std::vector<schema::SectionInfo> sections = scenarioSections();
  auto card = std::find_if(sections.begin(), sections.end(),
                           [](const schema::SectionInfo& s) { return s.name == "card"; });
  ASSERT_NE(card, sections.end());
  std::string allowed;
  for (const schema::MemberInfo& m : card->members)
    allowed += (allowed.empty() ? "" : ", ") + std::string(m.name);
  LoadedScenario loaded =
      loadScenarioText(R"({"adapters": [{"card": {"slot": 1}}]})", "s.json", ".");
  EXPECT_THAT(loaded.errors,
              Contains(HasSubstr("/adapters/0/card/slot: unknown member 'slot'; allowed here: " +
                                 allowed)));
}

// wlacfg's bash completion offers the OID names of the one table, all of them
// in its order (the completion is a shell script: it keeps a copy).
TEST(OidNames, TheCompletionOffersEveryNameOfTheTable) {
  const char* source = std::getenv("ORVANWL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/tools/completion/wlacfg.bash");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  size_t open = script.find("_wlacfg_oids=\"");
  ASSERT_NE(open, std::string::npos);
  open += std::string("_wlacfg_oids=\"").size();
  std::istringstream words(script.substr(open, script.find('"', open) - open));
  std::vector<std::string> offered;
  for (std::string word; words >> word;) offered.push_back(word);
  std::vector<std::string> names;
  for (std::string_view name : oidNames()) names.emplace_back(name);
  EXPECT_EQ(offered, names);
}

}  // namespace
}  // namespace orvanwl::sim

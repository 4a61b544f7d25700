/*
 * Turns the section tables into Markdown tables, a JSON Schema and a flat list of ranges. All
 * three start from scenarioSections(); typeText words a member's type for the document and
 * typeSchema expresses it for validators, so a new Kind needs a case in both.
 * updateScenarioDocument puts the Markdown tables between the markers of an existing text and
 * returns the new text with the changes and problems it met; it writes no file itself.
 */
#include "tools/orvanwl-sim/scenario/schema_document.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "tools/common/oid_names.h"
#include "tools/orvanwl-sim/scenario/scenario_schema.h"

namespace orvanwl::sim {

namespace {

using namespace schema;
using Json = nlohmann::ordered_json;

// The largest 64-bit value. As an upper bound it makes typeText say "64 bits" in place of a range,
// and the lower bound is then not shown.
constexpr uint64_t kAny64 = ~0ull;
constexpr std::string_view kEnd = "<!-- end -->";

// Zero is written "0" even in hexadecimal, so a range reads "0 to 0xFF". The longest text, 0x with
// 16 digits and the terminator, takes 19 of the 24 bytes.
std::string number(uint64_t value, bool hex) {
  if (!hex || value == 0) return std::to_string(value);
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Joins as choiceList does, but sets each name as Markdown code. The quotes show that the value
// has to be a JSON string; the kind that also takes numbers leaves them out.
std::string names(const Choices& choices, bool quoted) {
  std::string out;
  for (size_t i = 0; i < choices.names.size(); ++i) {
    if (i > 0) out += i + 1 == choices.names.size() ? " or " : ", ";
    std::string name(choices.names[i].name);
    out += quoted ? "`\"" + name + "\"`" : "`" + name + "`";
  }
  return out;
}

std::string typeText(const Type& type) {
  switch (type.kind) {
    case Kind::Text:
      return "string";
    case Kind::Name:
      return "name";
    case Kind::Word:
      return "name without spaces or `*`";
    case Kind::Boolean:
      return "true or false";
    case Kind::Unsigned:
      if (type.max == kAny64) return "whole number of 64 bits";
      return "whole number " + number(type.min, type.hex) + " to " + number(type.max, type.hex);
    case Kind::Signed:
      return "whole number " + std::to_string(int(type.low)) + " to " +
             std::to_string(int(type.high));
    case Kind::Number: {
      // Goes through Json because its dump writes the shortest text that reads back the same: 0.5
      // stays "0.5", where std::to_string gives "0.500000".
      Json low = type.low, high = type.high;
      return "number " + low.dump() + " to " + high.dump();
    }
    case Kind::Time:
      return "time";
    case Kind::Mac:
      return "MAC address";
    case Kind::Choice:
      return names(*type.choices, true);
    case Kind::ChoiceOrUnsigned:
      return names(*type.choices, false) + " or a code 0 to " + number(type.max, true);
    case Kind::Hex:
      return "hexadecimal bytes";
    case Kind::File:
      return "file name";
    case Kind::Oid:
      return "OID name or number";
    case Kind::Section:
      return "object: " + std::string(type.section);
    case Kind::List:
      // An element type wins over a section name and is worded by the same function, so a list of
      // plain values reads "list of name".
      return "list of " + (type.element ? typeText(*type.element) : std::string(type.section));
    case Kind::Custom:
      return std::string(type.text);
  }
  return "?";
}

// A bare vertical bar would end the Markdown cell early and shift the columns after it, so each
// one gets a backslash.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

std::string membersTable(const SectionInfo& section) {
  std::string out = "| member | type | default | meaning |\n|---|---|---|---|\n";
  for (const MemberInfo& m : section.members) {
    // Required wins over any default text; an optional member without one shows a dash, so the
    // cell is not left blank.
    std::string byDefault = m.required ? "(required)" : std::string(m.byDefault);
    if (byDefault.empty()) byDefault = "-";
    out += "| `" + std::string(m.name) + "` | " + cell(typeText(m.type)) + " | " + cell(byDefault) +
           " | " + cell(m.meaning) + " |\n";
  }
  return out;
}

// The heading, the rule below it and the rows all test the same flag, which keeps their column
// counts equal. The third column appears only when moreHead is set.
std::string namesTable(const Choices& choices) {
  bool more = !choices.moreHead.empty();
  std::string out = "| " + std::string(choices.head) + " | " + std::string(choices.meaningHead) +
                    (more ? " | " + std::string(choices.moreHead) : "") + " |\n|---|---|" +
                    (more ? "---|" : "") + "\n";
  for (const Choice& c : choices.names)
    out += "| `" + std::string(c.name) + "` | " + cell(c.meaning) +
           (more ? " | " + cell(c.more) : "") + " |\n";
  return out;
}

// ---- JSON Schema -------------------------------------------------------------------------------

constexpr std::string_view kNumberText = "^(0[xX][0-9a-fA-F]+|[0-9]+)$";

// JSON Schema patterns have no flag to ignore case, so each letter becomes a class of both its
// cases: "a1" gives ^([Aa]1)$. Other characters are copied unescaped and count as regular
// expression syntax.
Json anyCasePattern(const Choices& choices) {
  std::string pattern = "^(";
  for (size_t i = 0; i < choices.names.size(); ++i) {
    if (i > 0) pattern += "|";
    for (char c : choices.names[i].name) {
      // isalpha is undefined for negative values other than EOF, which a plain char may hold,
      // hence the cast.
      if (std::isalpha(static_cast<unsigned char>(c)))
        pattern += std::string("[") + char(std::toupper(c)) + char(std::tolower(c)) + "]";
      else
        pattern += c;
    }
  }
  return {{"type", "string"}, {"pattern", pattern + ")$"}};
}

Json choiceNames(const Choices& choices) {
  Json names = Json::array();
  for (const Choice& c : choices.names) names.push_back(c.name);
  return names;
}

// The bounds apply to the integer form only. A pattern cannot compare sizes, so with a maximum of
// 10 the string "99" passes the schema, and its range is left to the reader.
Json unsignedSchema(uint64_t min, uint64_t max) {
  Json integer = {{"type", "integer"}, {"minimum", min}, {"maximum", max}};
  return {{"anyOf", Json::array({integer, {{"type", "string"}, {"pattern", kNumberText}}})}};
}

Json typeSchema(const Type& type) {
  switch (type.kind) {
    case Kind::Text:
    case Kind::File:
      return {{"type", "string"}};
    case Kind::Name:
      return {{"type", "string"}, {"minLength", 1}, {"pattern", "^[^\\u0000-\\u001f\\u007f]*$"}};
    case Kind::Word:
      return {{"type", "string"}, {"minLength", 1}, {"pattern", "^[^\\u0000-\\u001f\\u007f *]*$"}};
    case Kind::Boolean:
      return {{"type", "boolean"}};
    case Kind::Unsigned:
      return unsignedSchema(type.min, type.max);
    case Kind::Signed:
      return {{"type", "integer"}, {"minimum", int(type.low)}, {"maximum", int(type.high)}};
    case Kind::Number:
      return {{"type", "number"}, {"minimum", type.low}, {"maximum", type.high}};
    case Kind::Time: {
      // A maximum of 0 means the table gives no range; the number then only has to be
      // non-negative.
      Json number = {{"type", "number"}, {"minimum", 0}};
      if (type.max != 0) {
        // The table holds microseconds but a bare JSON number counts seconds, so 1500000 becomes
        // 1.5.
        number["minimum"] = double(type.min) / 1e6;
        number["maximum"] = double(type.max) / 1e6;
      }
      return {{"anyOf", Json::array({number,
                                     {{"type", "string"},
                                      {"pattern", "^ *[0-9.eE+-]+ *(s|ms|us|\\u00b5s) *$"}}})}};
    }
    case Kind::Mac:
      return {{"type", "string"}, {"pattern", "^[0-9a-fA-F]{2}([:-][0-9a-fA-F]{2}){5}$"}};
    case Kind::Choice:
      return {{"enum", choiceNames(*type.choices)}};
    case Kind::ChoiceOrUnsigned: {
      Json any = unsignedSchema(0, type.max);
      // The names go in front of the two number forms, so an anyOf of two branches becomes one of
      // three.
      any["anyOf"].insert(any["anyOf"].begin(), type.choices->anyCase
                                                    ? anyCasePattern(*type.choices)
                                                    : Json{{"enum", choiceNames(*type.choices)}});
      return any;
    }
    case Kind::Hex:
      return {{"type", "string"}, {"pattern", "^[0-9a-fA-F :-]*$"}};
    case Kind::Oid: {
      Json any = unsignedSchema(0, 0xFFFFFFFF);
      any["anyOf"].insert(any["anyOf"].begin(), Json{{"enum", oidNames()}});
      return any;
    }
    case Kind::Section:
      // Resolves because scenarioJsonSchema files each section under definitions by this same
      // name.
      return {{"$ref", "#/definitions/" + std::string(type.section)}};
    case Kind::List: {
      Json list = {
          {"type", "array"},
          {"items", type.element ? typeSchema(*type.element)
                                 : Json{{"$ref", "#/definitions/" + std::string(type.section)}}}};
      // A maximum of 0 means no limits, and the minimum is then left out too.
      if (type.max != 0) {
        list["minItems"] = type.min;
        list["maxItems"] = type.max;
      }
      return list;
    }
    case Kind::Custom:
      // The text comes from the table row; parse throws if it is malformed, so a bad row stops the
      // generation.
      return Json::parse(type.jsonSchema);
  }
  return Json::object();
}

Json sectionSchema(const SectionInfo& section) {
  Json properties = Json::object();
  Json required = Json::array();
  // Has to be listed although no table names it: additionalProperties is false below, and a
  // comment would otherwise be refused.
  properties["comment"] = {{"description", "ignored"}};
  for (const MemberInfo& m : section.members) {
    Json property = typeSchema(m.type);
    std::string description(m.meaning);
    // The default is the document's wording and not a JSON value, so it goes into the description
    // and not under the "default" keyword.
    if (!m.byDefault.empty() && !m.required)
      description += " (default: " + std::string(m.byDefault) + ")";
    property["description"] = description;
    properties[std::string(m.name)] = property;
    if (m.required) required.push_back(m.name);
  }
  Json out = {{"type", "object"},
              {"description", section.title},
              {"properties", properties},
              {"additionalProperties", false}};
  if (!required.empty()) out["required"] = required;
  Json narrower = Json::array();
  for (const KindRange& k : section.kindRanges) {
    Json values = Json::array();
    for (std::string_view v : k.values) values.push_back(v);
    // The "required" inside the condition matters: "properties" accepts an object that lacks the
    // member, so without it the narrower range would also bind objects that name no kind. The
    // member's general schema still applies beside this one.
    narrower.push_back(
        {{"if",
          {{"properties", {{std::string(k.by), {{"enum", values}}}}},
           {"required", Json::array({k.by})}}},
         {"then", {{"properties", {{std::string(k.member), unsignedSchema(k.min, k.max)}}}}}});
  }
  // An object can hold only one "if", so the conditions are wrapped in allOf, which must not be
  // empty and is left out when there are none.
  if (!narrower.empty()) out["allOf"] = narrower;
  return out;
}

Json configSchema() {
  Json properties = Json::object();
  Json value = {
      {"anyOf", Json::array({{{"type", "null"}},
                             {{"type", "string"}},
                             {{"type", "integer"}, {"minimum", 0}, {"maximum", 0xFFFFFFFF}}})}};
  for (std::string_view key : driverKeys()) properties[std::string(key)] = value;
  return {{"type", "object"},
          {"description", "configuration keys, spelled as the driver spells them; null: absent"},
          {"properties", properties},
          {"additionalProperties", false}};
}

}  // namespace

// Lists the bounds in table order, each section's kind ranges after its members. Times are in
// microseconds here, unlike the schema's seconds, and "items" bounds a list's length. Only a
// member's own type is looked at, not the element type of a list.
Json scenarioRanges() {
  Json out = Json::array();
  auto add = [&](const SectionInfo& s, std::string_view member, const char* kind, Json min,
                 Json max, Json when) {
    Json range = {{"section", s.name},
                  {"member", member},
                  {"type", kind},
                  {"min", std::move(min)},
                  {"max", std::move(max)}};
    // A null condition marks a range that holds whatever the other members say; the key is then
    // absent.
    if (!when.is_null()) range["when"] = std::move(when);
    out.push_back(std::move(range));
  };
  for (const SectionInfo& s : scenarioSections()) {
    for (const MemberInfo& m : s.members) {
      const Type& t = m.type;
      if (t.kind == Kind::Unsigned || t.kind == Kind::ChoiceOrUnsigned)
        add(s, m.name, "integer", t.kind == Kind::Unsigned ? t.min : 0, t.max, nullptr);
      else if (t.kind == Kind::Signed)
        add(s, m.name, "integer", int64_t(t.low), int64_t(t.high), nullptr);
      else if (t.kind == Kind::Number)
        add(s, m.name, "number", t.low, t.high, nullptr);
      else if (t.kind == Kind::Time && t.max != 0)
        add(s, m.name, "time", t.min, t.max, nullptr);
      else if (t.kind == Kind::List && t.max != 0)
        add(s, m.name, "items", t.min, t.max, nullptr);
    }
    for (const KindRange& k : s.kindRanges) {
      Json values = Json::array();
      for (std::string_view v : k.values) values.push_back(v);
      // The nested braces build an object that names the deciding member and the values for which
      // this range holds.
      add(s, k.member, "integer", k.min, k.max, {{"member", k.by}, {"values", values}});
    }
  }
  return out;
}

Json scenarioJsonSchema() {
  std::vector<SectionInfo> sections = scenarioSections();
  Json definitions = Json::object();
  for (const SectionInfo& s : sections) definitions[std::string(s.name)] = sectionSchema(s);
  definitions["config"] = configSchema();
  // The first section describes the whole file, so scenarioSections() must not be empty and its
  // order matters.
  return {{"$schema", "http://json-schema.org/draft-07/schema#"},
          {"title", "orvanwl-sim scenario"},
          {"description",
           "Written by scenario-schema from the tables orvanwl-sim reads scenario files with; "
           "see SCENARIOS.md."},
          {"$ref", "#/definitions/" + std::string(sections.front().name)},
          {"definitions", definitions}};
}

// The "members: " and "names: " prefixes are also what updateScenarioDocument recognises as table
// markers; change them in both places.
std::vector<DocumentBlock> scenarioDocumentBlocks() {
  std::vector<DocumentBlock> out;
  for (const SectionInfo& s : scenarioSections())
    out.push_back({"members: " + std::string(s.name), membersTable(s)});
  for (const Choices* c : scenarioNameLists())
    out.push_back({"names: " + std::string(c->what), namesTable(*c)});
  return out;
}

// Copies the text in one pass, where "at" is the first character not yet copied. Text outside the
// table bodies reaches the result unchanged, so the only differences are replaced tables.
UpdatedDocument updateScenarioDocument(std::string_view document) {
  UpdatedDocument out;
  std::map<std::string, std::string, std::less<>> blocks;
  for (DocumentBlock& b : scenarioDocumentBlocks()) blocks[b.marker] = std::move(b.text);
  std::map<std::string, int, std::less<>> seen;
  size_t at = 0;
  while (at < document.size()) {
    size_t open = document.find("<!-- ", at);
    if (open == std::string_view::npos) break;
    size_t close = document.find(" -->", open);
    // The opening is five characters long, so the marker is what lies between it and the closing.
    // With no closing the length is 0, and the test below treats it as ordinary text.
    std::string marker(
        document.substr(open + 5, close == std::string_view::npos ? 0 : close - open - 5));
    if (close == std::string_view::npos || marker == "end" ||
        (!marker.starts_with("members: ") && !marker.starts_with("names: "))) {
      // Steps over the opening only, not the whole comment, so that the search resumes right
      // behind it.
      out.text += document.substr(at, open + 5 - at);
      at = open + 5;
      continue;
    }
    // A newline straight after the marker stays with the marker. The generated tables start with
    // their heading row and end in a newline, so the end marker keeps its own line.
    size_t bodyStart = close + 4 + (document.substr(close + 4, 1) == "\n" ? 1 : 0);
    size_t end = document.find(kEnd, bodyStart);
    out.text += document.substr(at, bodyStart - at);
    if (end == std::string_view::npos) {
      // Without an end marker the extent of the table is unknown, so the rest is kept as it
      // stands. The early return also skips the count below, which would report tables that were
      // never looked for.
      out.problems.push_back("<!-- " + marker + " --> has no " + std::string(kEnd));
      out.text += document.substr(bodyStart);
      return out;
    }
    auto block = blocks.find(marker);
    if (block == blocks.end()) {
      out.problems.push_back("<!-- " + marker + " --> is no table of the schema");
      out.text += document.substr(bodyStart, end - bodyStart);
    } else {
      // Only a body that differs is listed as changed, so an up-to-date document yields an empty
      // list.
      if (document.substr(bodyStart, end - bodyStart) != block->second)
        out.changed.push_back(marker);
      out.text += block->second;
    }
    ++seen[marker];
    // Stops before the end marker, not behind it; the next turn finds it as "end" and copies it
    // like any other comment.
    at = end;
  }
  if (at < document.size()) out.text += document.substr(at);
  // Each generated table should appear exactly once. Repeated ones were all filled in above, but
  // are still reported with their count.
  for (const auto& [marker, text] : blocks) {
    auto count = seen.find(marker);
    if (count == seen.end())
      out.problems.push_back("the document has no <!-- " + marker + " --> table");
    else if (count->second > 1)
      out.problems.push_back("the document has <!-- " + marker + " --> " +
                             std::to_string(count->second) + " times");
  }
  return out;
}

}  // namespace orvanwl::sim

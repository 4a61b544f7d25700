/*
 * Builds the report page by filling named places in a template with text. The summary value gains
 * a "page" member (adapters, hidden pairs, ladder windows), is dumped as compact JSON, has its "<"
 * escaped and becomes the data block, while the title takes HTML escaping instead. fill() goes
 * through the template once, forwards, so reportHtml() must list its parts in the order in which
 * their places stand in the page.
 */
#include "tools/orvanwl-sim/report/html_report.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/orvanwl-sim/report/json_report.h"

namespace orvanwl::sim {

namespace html {
// Built into the program from html/ and Debian's Chart.js (html_assets.cpp).
extern const std::string_view kChartJs;
extern const std::string_view kReportJs;
extern const std::string_view kBaseCss;
extern const std::string_view kReportCss;
extern const std::string_view kPage;
}  // namespace html

namespace {

using nlohmann::ordered_json;

// For element text and double-quoted attributes; a single quote passes unchanged. "a<b & c"
// becomes "a&lt;b &amp; c".
std::string escapedHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

ordered_json ladderJson(const LadderWindow& w) {
  ordered_json frames = ordered_json::array();
  for (const LadderFrame& f : w.frames) {
    ordered_json j = {{"startUs", f.start},  {"endUs", f.end},       {"channel", f.channel},
                      {"from", f.from},      {"to", f.to},           {"kind", f.kind},
                      {"retry", f.retry},    {"damaged", f.damaged}, {"bytes", f.bytes},
                      {"heardBy", f.heardBy}};
    // Left out, not null, when the frame has no sequence number: a reader must test for the
    // member.
    if (f.sequence) j["sequence"] = *f.sequence;
    frames.push_back(std::move(j));
  }
  return {{"fromUs", w.from}, {"toUs", w.to}, {"why", w.why}, {"cut", w.cut}, {"frames", frames}};
}

ordered_json pageJson(const RunReport& report) {
  ordered_json adapters = ordered_json::array();
  for (const AdapterReport& a : report.adapters)
    adapters.push_back(
        {{"name", a.name},
         {"address", a.address},
         {"host", a.host},
         {"networkType", a.networkType ? ordered_json(*a.networkType) : ordered_json(nullptr)}});
  ordered_json hidden = ordered_json::array();
  // `hidden` is an array, so the braces append a two-element array, not a key with its value.
  for (const auto& [a, b] : report.hidden) hidden.push_back({a, b});
  ordered_json ladders = ordered_json::array();
  for (const LadderWindow& w : report.ladders) ladders.push_back(ladderJson(w));
  return {{"network", {{"adapters", adapters}, {"hidden", hidden}}}, {"ladders", ladders}};
}

// Puts `parts` into the page's places, in order: {{TITLE}}, /*{{CSS}}*/, ...
std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  std::string out;
  // The 1 MiB on top is room for the data, the styles and the report's script; a larger page just
  // makes the string grow.
  out.reserve(page.size() + html::kChartJs.size() + (1 << 20));
  size_t at = 0;
  for (const auto& [place, text] : parts) {
    size_t found = page.find(place, at);
    // A place not found after `at` drops its text and leaves `at` alone, so the later places can
    // still be filled.
    if (found == std::string_view::npos) continue;
    out.append(page.substr(at, found - at));
    out.append(text);
    // The search goes on in the template, not in `out`: a scenario named "{{DATA}}" stays plain
    // text in the title.
    at = found + place.size();
  }
  out.append(page.substr(at));
  return out;
}

}  // namespace

std::string reportHtml(const RunReport& report) {
  ordered_json data = summaryJson(report);
  data["page"] = pageJson(report);
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw.
  std::string text = data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  // Inside a script element: a "<" (only ever in a string) is written as its
  // escape, so that no "</script>" in a name or an event can end the block.
  std::string block;
  block.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      block += "\\u003c";
    else
      block += c;
  }
  std::string title = escapedHtml("orvanwl-sim report: " + report.scenario);
  std::string css = std::string(html::kBaseCss) + std::string(html::kReportCss);
  return fill(html::kPage, {{"{{TITLE}}", title},
                            {"/*{{CSS}}*/", css},
                            {"{{DATA}}", block},
                            {"/*{{CHART_JS}}*/", html::kChartJs},
                            {"/*{{REPORT_JS}}*/", html::kReportJs}});
}

}  // namespace orvanwl::sim

// The timeline as a run shows it: every line at the world time its event
// happened, in time order across every adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {
namespace {

struct ShownLine {
  double time = 0;
  std::string text;
};

// The timeline lines a run showed ("    8.245371  sta2  ..."), in the order shown.
std::vector<ShownLine> shownTimeline(const std::string& words) {
  static const std::regex kLine(R"(^ *([0-9]+\.[0-9]{6})  (.*)$)");
  std::vector<ShownLine> lines;
  std::istringstream in(words);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, kLine)) lines.push_back({std::stod(m[1]), m[2]});
  return lines;
}

// Every example, with and without the driver's debug prints, for its whole
// duration (a few milliseconds of wall time each): each line no earlier than
// the one before it.
TEST(Timeline, EveryExampleShowsItsLinesInTimeOrder) {
  std::vector<std::filesystem::path> examples;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANWL_EXAMPLES_DIR))
    if (entry.path().extension() == ".json") examples.push_back(entry.path());
  std::sort(examples.begin(), examples.end());
  ASSERT_GE(examples.size(), 10u);
  for (const std::filesystem::path& example : examples) {
    LoadedScenario loaded = loadScenario(example.string());
    ASSERT_TRUE(loaded.scenario) << example;
    for (bool debug : {false, true}) {
      std::ostringstream words;
      RunOptions options;
      options.out = &words;
      options.debug = debug;
      runScenario(*loaded.scenario, options);
      std::vector<ShownLine> lines = shownTimeline(words.str());
      std::string where = example.filename().string() + (debug ? " --debug" : "");
      ASSERT_GT(lines.size(), 5u) << where;
      size_t debugLines = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text.find(" debug: ") != std::string::npos) ++debugLines;
        if (i > 0) {
          EXPECT_LE(lines[i - 1].time, lines[i].time)
              << where << ": \"" << lines[i].text << "\" follows \"" << lines[i - 1].text << "\"";
        }
      }
      if (debug) {
        EXPECT_GT(debugLines, 0u) << where;
      }
    }
  }
}

// The default network's hang on sta2 (at 7 s): the host's hang check runs
// every 2 s from the adapter's start (0.245 s); the one at 8.245 s is the
// first after the hang, finds it, and the reset begins at 8.245371 s. The
// reset handler waits for the card's firmware, which runs again 42 ms later.
// The finding is on the timeline at the check, before the firmware's
// restart, not where the runner next looked (8.3 s).
TEST(Timeline, TheHangCheckFindingIsAtTheCheck) {
  LoadedScenario loaded = loadScenario(std::nullopt);
  ASSERT_TRUE(loaded.scenario);
  RunReport report = runScenario(*loaded.scenario, RunOptions{});
  auto find = [&](const std::string& adapter, const std::string& text) -> const TimelineEvent* {
    for (const TimelineEvent& e : report.timeline)
      if (e.adapter == adapter && e.text.starts_with(text)) return &e;
    return nullptr;
  };
  const TimelineEvent* found = find("sta2", "the host's hang check found the card hung");
  const TimelineEvent* running = find("sta2", "card firmware running again");
  ASSERT_NE(found, nullptr);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(found->time, 8'245'371);
  EXPECT_LT(found, running);  // shown and kept in that order
  EXPECT_LT(found->time, running->time);
}

}  // namespace
}  // namespace orvanwl::sim

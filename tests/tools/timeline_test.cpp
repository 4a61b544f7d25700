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

// Every example, with and without the driver's debug prints: each line no
// earlier than the one before it. The first 5 s of each, to keep the test
// cheap under the sanitizers (the saturating examples cost most): every
// example's bring-up, association and first traffic (the default network's
// reset, later, is the next test's).
TEST(Timeline, EveryExampleShowsItsLinesInTimeOrder) {
  constexpr Micros kFirstSeconds = 5'000'000;
  std::vector<std::filesystem::path> examples;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANWL_EXAMPLES_DIR))
    if (entry.path().extension() == ".json") examples.push_back(entry.path());
  std::sort(examples.begin(), examples.end());
  ASSERT_GE(examples.size(), 10u);
  for (const std::filesystem::path& example : examples) {
    LoadedScenario loaded = loadScenario(example.string());
    ASSERT_TRUE(loaded.scenario) << example;
    loaded.scenario->duration = std::min<Micros>(loaded.scenario->duration, kFirstSeconds);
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
// restart, not where the runner next looked (8.3 s); the reset handler's
// debug print, made at its start, is shown there too.
TEST(Timeline, TheHangCheckFindingIsAtTheCheck) {
  LoadedScenario loaded = loadScenario(std::nullopt);
  ASSERT_TRUE(loaded.scenario);
  loaded.scenario->duration = 9'000'000;
  std::ostringstream words;
  RunOptions options;
  options.out = &words;
  options.debug = true;
  RunReport report = runScenario(*loaded.scenario, options);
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
  EXPECT_LT(found, running);  // kept in that order
  EXPECT_LT(found->time, running->time);
  // As shown: the finding, the reset handler's print, the firmware's restart.
  std::vector<std::string> shown;
  for (const ShownLine& line : shownTimeline(words.str()))
    if (line.time >= 8.2 && line.time < 8.29 && line.text.starts_with("sta2")) {
      shown.push_back(line.text);
    }
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[0].find("hang check found the card hung"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("debug: WLAReset"), std::string::npos) << shown[1];
  EXPECT_NE(shown[2].find("card firmware running again"), std::string::npos) << shown[2];
}

}  // namespace
}  // namespace orvanwl::sim

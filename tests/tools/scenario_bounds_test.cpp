// Checking a scenario takes memory in proportion to its text, whatever the
// text holds, and tells a few dozen of its problems with the number of the
// others; running one holds no more than what its traffic has in flight.
//
// This program counts the heap: every operator new and delete of the process
// goes through the counter below, and while a check runs, an allocation past
// its budget fails as the machine's would (std::bad_alloc; where the code
// cannot take it, the program ends).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "sim/firmware/image.h"
#include "tests/support/case_print.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"
#include "tools/orvanwl-sim/scenario/problems.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace {

std::atomic<size_t> heapInUse{0};
std::atomic<size_t> heapPeak{0};
std::atomic<size_t> heapLimit{SIZE_MAX};

void* counted(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  size_t bytes = malloc_usable_size(p);
  size_t now = heapInUse += bytes;
  if (now > heapLimit) {
    heapInUse -= bytes;
    std::free(p);
    throw std::bad_alloc();
  }
  for (size_t peak = heapPeak; now > peak && !heapPeak.compare_exchange_weak(peak, now);) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  heapInUse -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
// The library's temporary buffers (a stable sort's) come from the nothrow
// forms and go back through the plain delete: all of them count alike.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace orvanwl::sim {
namespace {

// What the heap may grow by while a check runs: per byte of the text, and
// once (the tables, the messages, a firmware image file read once).
constexpr size_t kPerByte = 48;
constexpr size_t kOnce = 1 << 20;

// The heap a check may take; how much it took at most.
class HeapBudget {
 public:
  explicit HeapBudget(size_t bytes) : start_(heapInUse) {
    heapPeak = start_;
    heapLimit = start_ + bytes;
  }
  ~HeapBudget() { heapLimit = SIZE_MAX; }
  HeapBudget(const HeapBudget&) = delete;
  HeapBudget& operator=(const HeapBudget&) = delete;
  size_t peak() const { return heapPeak - start_; }

 private:
  size_t start_;
};

// `head`, then `item(0)`, `item(1)`, ... separated by commas, `count` of them
// or as many as come to about `bytes` in all, then `tail`.
struct Items {
  size_t count = SIZE_MAX;
  size_t bytes = SIZE_MAX;
};
std::string repeated(const std::string& head, const std::function<std::string(size_t)>& item,
                     const std::string& tail, Items until) {
  std::string out = head;
  for (size_t i = 0; i < until.count && out.size() + tail.size() < until.bytes; ++i)
    out += (i ? "," : "") + item(i);
  return out + tail;
}

std::string same(const std::string& head, const std::string& item, const std::string& tail,
                 Items until) {
  return repeated(
      head, [&](size_t) { return item; }, tail, until);
}

constexpr size_t kMegabyte = 1'000'000;
const std::string kTwo = R"({"adapters": [{"name": "a"}, {"name": "b"}], )";

struct Shape {
  std::string name;
  std::function<std::string()> text;
  size_t problems = 0;  // what the check finds; 0: the scenario is valid
};

void PrintTo(const Shape& s, std::ostream* os) { test::CaseText(os).field("name", s.name); }

class CheckingABigScenario : public ::testing::TestWithParam<Shape> {
 protected:
  static void SetUpTestSuite() {
    directory_ =
        std::filesystem::temp_directory_path() / ("orvanwl-bounds-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    std::vector<uint8_t> image = fw::image::build(0x0200, fw::image::kMaxImageSize);
    std::ofstream(directory_ / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(directory_); }

  static std::filesystem::path directory_;
};

std::filesystem::path CheckingABigScenario::directory_;

TEST_P(CheckingABigScenario, TakesMemoryInProportionToItsText) {
  std::string text = GetParam().text();
  LoadedScenario loaded;
  size_t peak = 0;
  {
    HeapBudget budget(kPerByte * text.size() + kOnce);
    EXPECT_NO_THROW(loaded = loadScenarioText(text, "big.json", directory_.string()))
        << "past " << kPerByte << " bytes of heap per byte of " << text.size() << " and " << kOnce
        << " more";
    peak = budget.peak();
  }
  RecordProperty("text", std::to_string(text.size()));
  RecordProperty("peak", std::to_string(peak));
  size_t problems = GetParam().problems;
  EXPECT_EQ(loaded.scenario.has_value(), problems == 0) << ::testing::PrintToString(loaded.errors);
  // The first few dozen are told, then their number.
  if (problems <= Problems::kShown) {
    EXPECT_EQ(loaded.errors.size(), problems) << ::testing::PrintToString(loaded.errors);
  } else {
    ASSERT_EQ(loaded.errors.size(), Problems::kShown + 1);
    EXPECT_EQ(loaded.errors.back(), "big.json: and " + std::to_string(problems - Problems::kShown) +
                                        " more problems (the first 40 are shown)");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CheckingABigScenario,
    ::testing::Values(
        // Firmware images are built when a card or a request takes them, and
        // a file is read once however often it is named.
        Shape{.name = "every_card_builds_its_image",
              .text =
                  [] {
                    return repeated(
                        R"({"adapters": [)",
                        [](size_t) { return R"({"card": {"firmware": {"size": 65536}}})"; }, "]}",
                        {.count = kMostAdapters});
                  },
              .problems = 0},
        Shape{.name = "every_card_names_one_file",
              .text =
                  [] {
                    return repeated(R"({"adapters": [)",
                                    [](size_t) { return R"({"card": {"firmware": "fw.bin"}})"; },
                                    "]}", {.count = kMostAdapters});
                  },
              .problems = 0},
        Shape{.name = "flash_writes_of_built_images",
              .text =
                  [] {
                    return repeated(
                        kTwo + R"("requests": [)",
                        [](size_t i) {
                          return R"({"at": 1, "adapter": "a", "set": "OID_WLA_FLASH_WRITE", )"
                                 R"("fields": {"revision": )" +
                                 std::to_string(i % 0x10000) + R"(, "size": 65536}})";
                        },
                        "]}", {.bytes = kMegabyte});
                  },
              .problems = 0},
        Shape{.name = "flash_writes_of_one_file",
              .text =
                  [] {
                    return same(kTwo + R"("requests": [)",
                                R"({"at": 1, "adapter": "a", "set": "OID_WLA_FLASH_WRITE", )"
                                R"("fields": {"image": "fw.bin"}})",
                                "]}", {.bytes = kMegabyte});
                  },
              .problems = 0},
        // What the check finds past the messages it keeps is only counted,
        // and what it reads after a problem is not kept.
        Shape{.name = "a_million_empty_adapters",
              .text = [] { return same(R"({"adapters": [)", "{}", "]}", {.count = 1'000'000}); },
              .problems = 1},
        Shape{.name = "empty_traffic_items",
              .text = [] { return same(kTwo + R"("traffic": [)", "{}", "]}", {.count = 300'000}); },
              .problems = 300'000},
        Shape{
            .name = "empty_requests",
            .text = [] { return same(kTwo + R"("requests": [)", "{}", "]}", {.count = 300'000}); },
            .problems = 900'000},
        Shape{.name = "empty_links",
              .text =
                  [] {
                    return same(kTwo + R"("air": {"links": [)", "{}", "]}}", {.count = 300'000});
                  },
              .problems = 900'000},
        Shape{.name = "unknown_members",
              .text =
                  [] {
                    return repeated(kTwo,
                                    [](size_t i) { return "\"k" + std::to_string(i) + "\": 1"; },
                                    "}", {.count = 100'000});
                  },
              .problems = 100'000},
        Shape{
            .name = "one_member_named_again_and_again",
            .text =
                [] { return same(kTwo + R"("air": {)", R"("loss": 0)", "}}", {.count = 200'000}); },
            .problems = 199'999},
        Shape{.name = "deep_nesting",
              .text =
                  [] {
                    return R"({"adapters": [)" + std::string(500'000, '[') +
                           std::string(500'000, ']') + "]}";
                  },
              .problems = 1},
        Shape{.name = "deep_nesting_of_objects",
              .text =
                  [] {
                    std::string open;
                    for (int i = 0; i < 300'000; ++i) open += R"({"": )";
                    return kTwo + R"("x": )" + open + "0" + std::string(300'000, '}') + "}";
                  },
              .problems = 1},
        // Found by the validator, after the parser.
        Shape{.name = "hidden_pairs_of_an_unknown_adapter",
              .text =
                  [] {
                    return same(kTwo + R"("air": {"hidden": [)", R"(["a", "c"])", "]}}",
                                {.count = 100'000});
                  },
              .problems = 100'000},
        Shape{.name = "hidden_pairs",
              .text =
                  [] {
                    return same(kTwo + R"("air": {"hidden": [)", R"(["a", "b"])", "]}}",
                                {.bytes = kMegabyte});
                  },
              .problems = 0}),
    [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// A run keeps what each frame of a frame item must be when it arrives only
// for the frames the sender's driver took: a station that never connects
// answers every send at once, and none of those frames is held (two items
// of 20000 full-sized frames were 64 MB).
TEST(RunOfFrameItems, HoldsNoFrameTheDriverDidNotTake) {
  std::string item = R"("kind": "frame", "from": "sta", "to": "ap", "start": "1s", )"
                     R"("count": 20000, "rate": 1000, "size": 1514, "queue": 1)";
  LoadedScenario loaded = loadScenarioText(
      R"({"duration": "21s", "adapters": [
          {"name": "ap", "config": {"NetworkTypeWLU": 10, "NetworkName": "here"}},
          {"name": "sta", "config": {"NetworkName": "elsewhere"}}],
        "traffic": [{"name": "f1", )" +
          item + R"(}, {"name": "f2", )" + item + "}]}",
      "run.json", ".");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  RunReport report;
  size_t peak = 0;
  {
    HeapBudget budget(16 << 20);
    EXPECT_NO_THROW(report = runScenario(*loaded.scenario, RunOptions{}));
    peak = budget.peak();
  }
  RecordProperty("peak", std::to_string(peak));
  ASSERT_EQ(report.flows.size(), 2u);
  for (const FlowResult& flow : report.flows) {
    EXPECT_EQ(flow.dropped, 20000u) << flow.desc->name;
    EXPECT_EQ(flow.delivered, 0u) << flow.desc->name;
  }
}

}  // namespace
}  // namespace orvanwl::sim

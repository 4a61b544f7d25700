// The tools' input files: what is read, and what is refused before a byte is.
#include "tools/common/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvanwl::tools {
namespace {

namespace fs = std::filesystem;

// Fills a scratch directory with regular files around this bound, a folder and a FIFO, then passes
// each path to readInputFile. Accepted files must give their full size and an empty error; refused
// paths must give a false result and the exact error text. The fixture rebuilds the directory for
// each test and removes it afterwards.
constexpr size_t kBound = 1000;

// A scratch directory with one entry of each kind a user might name.
class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("orvanwl-input-" + std::to_string(getpid()));
    // Creates dir_ along with the folder; this comes first because ofstream creates no
    // directories.
    fs::create_directories(dir_ / "folder");
    write("empty", 0);
    write("small", 5);
    write("bound", kBound);
    write("over", kBound + 1);
    std::ofstream(dir_ / "huge").close();
    // 200 << 20 is 209715200, the size the refusal must name.
    fs::resize_file(dir_ / "huge", 200u << 20);  // sparse: nothing is written
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, size_t size) {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(size, 'x');
  }

  fs::path dir_;
};

TEST_F(InputFileTest, ReadsRegularFilesWithinTheBound) {
  struct Case {
    const char* name;
    size_t size;
  };
  for (Case c : {Case{.name = "empty", .size = 0}, Case{.name = "small", .size = 5},
                 Case{.name = "bound", .size = kBound}}) {
    InputFile file = readInputFile(dir_ / c.name, kBound);
    // Stops here on failure because bytes is dereferenced next.
    ASSERT_TRUE(file) << c.name << ": " << file.error;
    EXPECT_EQ(file.bytes->size(), c.size) << c.name;
    EXPECT_EQ(file.error, "") << c.name;
  }
}

TEST_F(InputFileTest, RefusesWhatIsNoFileOrTooLargeBeforeReading) {
  struct Case {
    // A full path, since /dev/zero lies outside the scratch directory.
    fs::path path;
    std::string error;
  };
  // "over" is one byte past the bound, which with "bound" accepted above fixes the limit as
  // inclusive.
  for (const Case& c : {
           Case{.path = dir_ / "folder", .error = "is a directory"},
           Case{.path = "/dev/zero", .error = "is not a regular file (a character device)"},
           Case{.path = dir_ / "fifo", .error = "is not a regular file (a FIFO)"},
           Case{.path = dir_ / "over", .error = "is 1001 bytes; at most 1000"},
           Case{.path = dir_ / "huge", .error = "is 209715200 bytes; at most 1000"},
           Case{.path = dir_ / "missing", .error = "cannot be opened: No such file or directory"},
       }) {
    InputFile file = readInputFile(c.path, kBound);
    EXPECT_FALSE(file) << c.path;
    EXPECT_EQ(file.error, c.error) << c.path;
  }
}

}  // namespace
}  // namespace orvanwl::tools

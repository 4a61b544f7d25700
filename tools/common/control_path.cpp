/*
 * Builds and takes apart the paths of the control sockets. runName makes a file name from free
 * text and runControlPath puts it in the default directory; controlSocketsIn and socketName go the
 * other way, from a directory to run names. No directory or socket is created here.
 */
#include "tools/common/control_path.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvanwl::tools {

namespace {
constexpr std::string_view kSuffix = ".sock";
constexpr size_t kMostNameChars = 40;
}  // namespace

std::string defaultControlDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/orvanwl";
  return "/tmp/orvanwl-" + std::to_string(getuid());
}

std::string runName(std::string_view scenario, long pid) {
  std::string name;
  for (char c : scenario) {
    if (name.size() >= kMostNameChars) break;
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
      plain = true;
    }
    // A stretch of other characters becomes one '-', and none is put at the front: "Live  IBSS!"
    // gives "live-ibss-", whose last '-' is dropped after the loop.
    if (plain)
      name += c;
    else if (!name.empty() && name.back() != '-')
      name += '-';
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "orvanwl";
  return name + "-" + std::to_string(pid);
}

std::string runControlPath(const std::string& name) {
  return defaultControlDirectory() + "/" + name + std::string(kSuffix);
}

std::vector<std::string> controlSocketsIn(const std::string& directory) {
  std::vector<std::string> paths;
  std::error_code error;
  // Passing the error code makes a directory that cannot be opened give an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::string file = entry.path().filename().string();
    if (file.size() > kSuffix.size() && file.ends_with(kSuffix) && entry.is_socket(error))
      paths.push_back(entry.path().string());
  }
  // Directory iteration has no specified order, hence the sort.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string socketName(const std::string& path) {
  std::string file = std::filesystem::path(path).filename().string();
  if (file.ends_with(kSuffix)) file.resize(file.size() - kSuffix.size());
  return file;
}

}  // namespace orvanwl::tools

/*
 * Finds the first output that would land on an input or on an earlier output. Each FileUse is
 * turned into an Identity, inputs first, and identities are compared in list order, so the message
 * names the first clash. An output joins the compared list only after its own checks, and so never
 * meets itself.
 */
#include "tools/orvanwl-sim/report/same_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tools/orvanwl-sim/report/output_file.h"

namespace orvanwl::sim {

namespace {

// What a name or descriptor is: an inode when it exists, else the absolute
// name it would be made under.
struct Identity {
  bool known = false;  // false: nothing to compare (a closed descriptor)
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool characterDevice = false;
  std::string path;
};

Identity identify(const FileUse& use) {
  Identity id;
  struct stat st {};
  if (!use.path) {
    if (fstat(use.fd, &st) != 0) return id;
  } else if (stat(use.path->c_str(), &st) != 0) {
    // Any other failure leaves the identity unknown, and an unknown identity matches nothing.
    if (errno != ENOENT) return id;  // found out when it is opened
    std::optional<std::string> error;
    std::string target = followLinks(*use.path, error);
    std::error_code ec;
    // Resolves the part of the name that exists and tidies the rest, so that `out.json` and
    // `./out.json` compare equal before either is made.
    id.path = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec).string();
    id.known = !error && !ec;
    return id;
  }
  id.known = id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.characterDevice = S_ISCHR(st.st_mode);
  return id;
}

// Inode numbers repeat across devices, so both must agree; a file that exists is never the same as
// a name still to be made.
bool same(const Identity& a, const Identity& b) {
  if (!a.known || !b.known || a.exists != b.exists) return false;
  if (!a.exists) return a.path == b.path;
  return a.device == b.device && a.inode == b.inode && !a.characterDevice;
}

std::string message(const FileUse& output, const FileUse& other) {
  return output.subject + " is the same file as " + other.object + ": " + output.advice;
}

}  // namespace

std::optional<std::string> sameFileProblem(const std::vector<FileUse>& inputs,
                                           const std::vector<FileUse>& outputs) {
  std::vector<Identity> in;
  for (const FileUse& use : inputs) in.push_back(identify(use));
  std::vector<Identity> out;
  for (size_t i = 0; i < outputs.size(); ++i) {
    Identity id = identify(outputs[i]);
    for (size_t k = 0; k < inputs.size(); ++k)
      if (same(id, in[k])) return message(outputs[i], inputs[k]);
    for (size_t k = 0; k < out.size(); ++k)
      if (same(id, out[k]) && !(outputs[i].words && outputs[k].words))
        return message(outputs[i], outputs[k]);
    out.push_back(id);
  }
  return std::nullopt;
}

}  // namespace orvanwl::sim

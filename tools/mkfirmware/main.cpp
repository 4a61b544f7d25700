// mkfirmware: writes a firmware image the card's firmware model boots from
// (or, with --corrupt, one it refuses), and checks existing images.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/firmware/image.h"
#include "tools/common/input_file.h"
#include "tools/common/version.h"

namespace {

namespace image = orvanwl::fw::image;

// The values are the process's exit codes and are spelled out in kUsageText, so both must change
// together.
enum ExitCode { kOk = 0, kRejected = 1, kUsage = 2, kIoError = 3 };

constexpr std::string_view kUsageText =
    "usage: mkfirmware --revision REV -o FILE [--size N] [--corrupt] [--json]\n"
    "       mkfirmware --check FILE [--json]\n"
    "\n"
    "Writes a firmware image for the card's program flash: the flash contents\n"
    "from address 0, with the firmware header at 0x4000 and the revision word\n"
    "at 0x4004.\n"
    "\n"
    "  --revision REV     revision word, 0..0xFFFF (decimal or 0x hex)\n"
    "  -o, --output FILE  where to write the image\n"
    "  --size N           image size in bytes, 16400..65536 (default 32768)\n"
    "  --corrupt          write an image whose check value does not match\n"
    "  --check FILE       check an image as the firmware does at boot\n"
    "  --json             print the result as one JSON object\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Exit codes: 0 done (or image accepted), 1 image rejected, 2 bad command\n"
    "line, 3 a file could not be read (missing, a directory, a device or FIFO,\n"
    "larger than the 65536-byte flash) or written.\n";

// Accepts the whole text as one unsigned number or nothing. "0x1F" gives 31 and "010" gives 10, as
// a leading zero doesn't mean octal; "-1", "12k" and a value too large for unsigned long give
// none.
std::optional<unsigned long> parseNumber(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for the prefix rule, so it is read as decimal, stops at the 'x' and
  // is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A JSON string literal of `text`.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// `digits` is a minimum width padded with zeros: hex(0x12, 4) gives "0x0012", and a longer value
// is not cut.
std::string hex(unsigned long value, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%0*lX", digits, value);
  return buffer;
}

// The optional members tell an option not given from one with a value, so revision 0 is a valid
// choice. A set `check` makes main() check an image instead of writing one.
struct Options {
  std::optional<unsigned long> revision;
  std::optional<std::string> output;
  std::optional<std::string> check;
  unsigned long size = image::kDefaultImageSize;
  bool corrupt = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Parses the command line; on error returns nullopt with the reason in `error`.
std::optional<Options> parse(const std::vector<std::string_view>& args, std::string& error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Takes the argument after the current one and moves the loop's index past it, so it is not
    // parsed as an option itself. It is taken whatever it looks like: "-o --json" names a file
    // "--json".
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) {
        error = std::string(a) + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--revision") {
      auto v = value();
      if (!v) return std::nullopt;
      o.revision = parseNumber(*v);
      // The bound is what lets writeImage() narrow the revision to 16 bits without loss: 65535
      // passes, 65536 is refused.
      if (!o.revision || *o.revision > 0xFFFF) {
        error = "--revision: '" + std::string(*v) + "' is not a number from 0 to 0xFFFF";
        return std::nullopt;
      }
    } else if (a == "-o" || a == "--output") {
      auto v = value();
      if (!v) return std::nullopt;
      o.output = std::string(*v);
    } else if (a == "--size") {
      auto v = value();
      if (!v) return std::nullopt;
      auto n = parseNumber(*v);
      if (!n || *n < image::kMinImageSize || *n > image::kMaxImageSize) {
        error = "--size: '" + std::string(*v) + "' is not a size from " +
                std::to_string(image::kMinImageSize) + " to " +
                std::to_string(image::kMaxImageSize);
        return std::nullopt;
      }
      o.size = *n;
    } else if (a == "--corrupt") {
      o.corrupt = true;
    } else if (a == "--check") {
      auto v = value();
      if (!v) return std::nullopt;
      o.check = std::string(*v);
    } else if (a == "--json") {
      o.json = true;
    } else {
      error = "unknown argument '" + std::string(a) + "'";
      return std::nullopt;
    }
  }
  // Help and version need no other option, so they return before the checks on required ones. The
  // loop has already seen the whole line, so an unknown argument next to --help is still an error.
  if (o.help || o.version) return o;
  if (o.check) {
    if (o.revision || o.output || o.corrupt) {
      error = "--check takes no --revision, -o or --corrupt";
      return std::nullopt;
    }
    return o;
  }
  // `error` doubles as the failure flag below, so the caller must pass it in empty, as main()
  // does.
  if (!o.revision)
    error = "--revision is required";
  else if (!o.output)
    error = "-o FILE is required";
  if (!error.empty()) return std::nullopt;
  return o;
}

// Writes `bytes` to `path`, the close included; the system's reason when it fails.
std::optional<std::string> writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // "wb" empties an existing file at once, before the new bytes are written.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose, which may change errno and hide why the write failed.
  int error = errno;
  // fclose runs whether or not the write succeeded, so the file is closed either way. Buffered
  // bytes may reach the disk only here, so a full disk can first show up as a failed close; an
  // earlier write error keeps its own reason.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) return std::strerror(error);
  return std::nullopt;
}

// Relies on parse() having set both revision and output, which it requires whenever --check,
// --help and --version are absent.
int writeImage(const Options& o) {
  uint16_t revision = uint16_t(*o.revision);
  std::vector<uint8_t> bytes =
      o.corrupt ? image::buildCorrupt(revision, o.size) : image::build(revision, o.size);
  if (std::optional<std::string> error = writeFile(*o.output, bytes)) {
    std::cerr << "mkfirmware: cannot write '" << *o.output << "': " << *error << "\n";
    return kIoError;
  }
  // Validates the bytes in memory to get the check value and verdict for the report; the verdict
  // doesn't change the exit code, so a written --corrupt image still ends with kOk.
  image::Info info = image::validate(bytes);
  if (o.json) {
    // JSON carries plain decimal numbers where the text form uses hexadecimal: revision 0x0110
    // appears as 272.
    std::cout << "{\"file\":" << quoted(*o.output) << ",\"revision\":" << revision
              << ",\"size\":" << bytes.size() << ",\"check\":" << info.check
              << ",\"accepted\":" << (info.accepted() ? "true" : "false") << "}\n";
  } else {
    std::cout << "wrote " << *o.output << ": revision " << hex(revision, 4) << ", " << bytes.size()
              << " bytes, check " << hex(info.check, 8)
              << (o.corrupt ? " (corrupt: the firmware refuses it)" : "") << "\n";
  }
  return kOk;
}

int checkImage(const Options& o) {
  // An image is at most the flash: a larger file is refused before it is read.
  orvanwl::tools::InputFile file = orvanwl::tools::readInputFile(*o.check, image::kMaxImageSize);
  if (!file) {
    // The reason continues the sentence after the name, as in: 'fw.bin' is a directory.
    std::cerr << "mkfirmware: '" << *o.check << "' " << file.error << "\n";
    return kIoError;
  }
  const std::vector<uint8_t>& bytes = *file.bytes;
  image::Info info = image::validate(bytes);
  if (o.json) {
    std::cout << "{\"file\":" << quoted(*o.check)
              << ",\"accepted\":" << (info.accepted() ? "true" : "false")
              << ",\"reason\":" << quoted(image::describe(info.verdict))
              << ",\"revision\":" << info.revision << ",\"size\":" << bytes.size() << "}\n";
  } else if (info.accepted()) {
    std::cout << *o.check << ": accepted, revision " << hex(info.revision, 4) << ", "
              << bytes.size() << " bytes\n";
  } else {
    std::cout << *o.check << ": rejected: " << image::describe(info.verdict) << "\n";
  }
  // A rejected image is a result, printed on standard output with exit code 1; only a file that
  // could not be read goes to standard error with 3.
  return info.accepted() ? kOk : kRejected;
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lasts as long as the process, so Options can be filled from
  // them at leisure.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  std::optional<Options> options = parse(args, error);
  if (!options) {
    std::cerr << "mkfirmware: " << error << "\n(try mkfirmware --help)\n";
    return kUsage;
  }
  if (options->version) {
    std::cout << "mkfirmware " << orvanwl::tools::kProjectVersion
              << ": firmware images of header format " << unsigned(image::kFormat)
              << " for the orvanwl card's flash\n";
    // The stream tests false if the flush or an earlier write to it failed, so this one test
    // covers the whole output.
    return std::cout.flush() ? kOk : kIoError;
  }
  if (options->help) {
    std::cout << kUsageText;
    return std::cout.flush() ? kOk : kIoError;
  }
  int code = options->check ? checkImage(*options) : writeImage(*options);
  // A result that never reached its reader is no result.
  errno = 0;
  // errno was cleared just above, so a value found after the flushes comes from them and not from
  // an earlier call; if it is still 0, the message falls back to a general one.
  std::cout.flush();
  // Checks the C++ stream, then the C buffer beneath it, then the error mark that an earlier
  // failed write leaves on stdout. A failure here replaces the code of the run, even a rejection.
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "mkfirmware: cannot write standard output: "
              << (errno != 0 ? std::strerror(errno) : "a write failed") << "\n";
    return kIoError;
  }
  return code;
}

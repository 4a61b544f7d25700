// wlacfg: the configuration utility of orvanwl adapters, for a running
// network (orvanwl-sim --control PATH): asks an adapter now, as iw and
// iwconfig ask a card.
//
//   wlacfg list
//   wlacfg ADAPTER show | scan | site-report | bss | set | reset | relay | flash | stats
//   wlacfg ADAPTER query OID | set-oid OID ...
//
// Exit status: 0 done; 1 the driver refused (or the card does not run the
// image written); 2 bad usage, no such adapter, or several networks running
// and none named; 3 no running network at
// the socket (none, a stale socket, another user's, no answer in time); 4
// the adapter's computer is busy writing a firmware image.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/control_path.h"
#include "tools/common/version.h"
#include "tools/wlacfg/commands.h"

namespace {

using namespace orvanwl::wlacfg;

// Appended to the main help and to the help of each command. The numbers have to agree with the
// exit codes main returns and with the codes Failure carries.
constexpr const char* kExitStatus = R"(
EXIT STATUS
  0  done
  1  the driver refused the request (its NDIS status is shown), or the card does not run
     the image written
  2  bad usage, no adapter of that name, or several networks running and none named
  3  no running network at the socket: none there, a stale socket, another user's socket,
     or no answer within the timeout (30 s of wall time)
  4  busy: the adapter's computer is writing a firmware image ("busy: firmware update,
     sector 2 of 3"); nothing was asked of the driver: ask again when it is done (wlacfg
     list shows how far it is))";

// This list is kept by hand, because command() hides the subcommands from the generated help. A
// new command must be added here, in kCommands, and in the dispatch at the end of main.
constexpr const char* kMainFooter = R"(
COMMANDS (wlacfg COMMAND --help for each)
  list                   the adapters: state, address, BSSID, SSID, channel
  ADAPTER show           the configuration record decoded
  ADAPTER scan           scan every channel and print the sites heard
  ADAPTER site-report    the site report of the network joined
  ADAPTER bss            the station table
  ADAPTER set            change SSID, channel, network type, RTS threshold; restart
  ADAPTER reset          restart the card
  ADAPTER relay          restart as an access point (network type 10)
  ADAPTER flash IMAGE    write a firmware image, restart, show the revision it runs
  ADAPTER stats          the driver's counters; the firmware's MIB counters, the driver's
                         copies beside the card's own
  ADAPTER query OID      any OID as a query, the answer decoded where known
  ADAPTER set-oid OID    any OID as a set

THE NETWORK
  wlacfg talks to the control socket of a running orvanwl-sim: --socket PATH, else
  --network NAME, else $ORVANWL_CONTROL, else the network running in the directory where
  live runs make their sockets ($XDG_RUNTIME_DIR/orvanwl, or /tmp/orvanwl-UID). Each live
  run listens there at a socket named after the run, SCENARIO-PID.sock (live-ibss-14455.sock),
  and says so when it starts; with one network running there wlacfg talks to it, with
  several it lists them (exit 2) and is told which with --network NAME (live-ibss-14455).

EXAMPLES
  orvanwl-sim --realtime --duration forever --control /tmp/net/ctl.sock &
  export ORVANWL_CONTROL=/tmp/net/ctl.sock
  wlacfg list
  wlacfg sta1 scan --time 50
  wlacfg sta1 set --ssid lab --channel 3
  wlacfg sta1 flash fw-0200.bin
  wlacfg sta1 query OID_WLA_SCAN --json
)";

// Must hold the name of every subcommand registered in main. takeAdapter stops at these words; a
// command missing here would be taken for an adapter name, so that "wlacfg list" would look for a
// command to run on an adapter called "list".
const std::set<std::string> kCommands = {"list",  "show",  "scan",  "site-report",
                                         "bss",   "set",   "reset", "relay",
                                         "flash", "stats", "query", "set-oid"};

// Options of wlacfg itself that take a value (the adapter name is looked for
// past them).
const std::set<std::string> kValueOptions = {"--socket", "--network", "--timeout"};

// Takes the adapter name out of the arguments: the first word that is not an
// option, an option's value or a command.
std::optional<std::string> takeAdapter(std::vector<std::string>& args) {
  // Looks only as far as the first plain word. "--timeout 5 sta1 show" skips the option and its
  // value, removes sta1 and leaves "--timeout 5 show" for CLI11. If a command comes first, as in
  // "flash fw.bin", the search ends there, so the file name is not mistaken for an adapter and
  // main can say that one is needed.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return std::nullopt;
    if (kValueOptions.count(a)) {
      ++i;
      continue;
    }
    if (a.starts_with("-")) continue;
    if (kCommands.count(a)) return std::nullopt;
    // Copied before the erase, because `a` refers to the element that erase removes or overwrites.
    std::string name = a;
    args.erase(args.begin() + long(i));
    return name;
  }
  return std::nullopt;
}

// Help as a manual page has it: NAME, SYNOPSIS and DESCRIPTION come from the
// description, so the generated usage line (which cannot show ADAPTER) goes.
class ManualFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return "\n"; }
};

// `text` in lines of at most `width` columns, each indented by two spaces.
std::string wrapped(const std::string& text, size_t width = 92) {
  std::string out, line;
  std::istringstream words(text);
  std::string word;
  // Reading word by word folds any run of blanks or line breaks in the text into one space, so the
  // descriptions in main can be split over source lines freely.
  while (words >> word) {
    // The 2 stands for the indent: with the default width of 92 a line takes up to 90 characters
    // of words. A longer single word gets a line of its own and is not broken, and the test for an
    // empty line keeps a blank line from being written before it.
    if (!line.empty() && line.size() + 1 + word.size() > width - 2) {
      out += "  " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += "  " + line + "\n";
  return out;
}

// Registers a subcommand with help laid out like a manual page: the description carries NAME and
// SYNOPSIS, the footer the examples and exit status. The app owns the returned object; main keeps
// the pointer to add options and, after parsing, to recognise which command was chosen.
CLI::App* command(CLI::App& app, const std::string& name, const std::string& synopsis,
                  const std::string& description, const std::string& examples) {
  CLI::App* sub =
      app.add_subcommand(name, "NAME\n" + wrapped("wlacfg " + name + " - " + description) +
                                   "\nSYNOPSIS\n  " + synopsis);
  sub->group("");  // the main help lists the commands itself
  sub->footer(examples.empty() ? std::string(kExitStatus)
                               : "\nEXAMPLES\n" + examples + "\n" + kExitStatus);
  // Lets options the subcommand does not know go up to the main app, so --json or --timeout may
  // also follow the command, as in "wlacfg sta1 query OID_WLA_SCAN --json".
  sub->fallthrough();
  return sub;
}

}  // namespace

// Takes the adapter name out of the arguments, lets CLI11 parse the rest, checks that command and
// adapter fit together, and calls the matching command function. Option variables are bound by
// reference and filled during the parse, so they are read only after it. Failures thrown by a
// command become a message and an exit code here.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Has to happen before the parse: the name stands where CLI11 expects a subcommand and would be
  // rejected as an unexpected argument.
  std::optional<std::string> adapter = takeAdapter(args);

  CLI::App app(
      "NAME\n  wlacfg - configure the orvanwl adapters of a running network\n\nSYNOPSIS\n"
      "  wlacfg [--socket PATH | --network NAME] [--json] list\n"
      "  wlacfg [--socket PATH | --network NAME] [--json] ADAPTER COMMAND [OPTIONS]",
      "wlacfg");
  // Set before the first call of command(), because a CLI11 subcommand takes over its parent's
  // formatter when it is created; later it would apply to the main help alone.
  app.formatter(std::make_shared<ManualFormatter>());
  app.footer(std::string(kMainFooter) + kExitStatus);
  app.set_version_flag("--version", std::string("wlacfg ") + orvanwl::tools::kProjectVersion +
                                        ": the orvanwl configuration utility (control protocol " +
                                        std::to_string(1) + ")");
  // Zero is allowed so that a call without a command gets the hint printed below, which can name
  // the adapter already given. More than one command is a parse error.
  app.require_subcommand(0, 1);
  Context context;
  // Optional, so that an option that was given can be told from one that was not, whatever its
  // value; the check for both --socket and --network depends on it.
  std::optional<std::string> socket;
  std::optional<std::string> network;
  app.add_option("--socket", socket,
                 "the network's control socket (default: $ORVANWL_CONTROL, else the one network "
                 "running in " +
                     orvanwl::tools::defaultControlDirectory() + ")")
      ->type_name("PATH");
  app.add_option("--network", network,
                 "the live run of that name (its socket NAME.sock in " +
                     orvanwl::tools::defaultControlDirectory() + "), where several run")
      ->type_name("NAME");
  app.add_flag("--json", context.json, "print the result as JSON");
  // Bound straight to the context, whose 30 s stays when the option is absent. The empty
  // description on the range check keeps the limits out of the option's help line.
  app.add_option("--timeout", context.timeout,
                 "seconds of wall time to wait for each answer (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 3600.0).description(""));

  CLI::App* list = command(app, "list", "wlacfg list",
                           "the adapters of the network: state, station address, BSSID, SSID, "
                           "channel",
                           "  wlacfg list\n  wlacfg list --json");
  CLI::App* show = command(app, "show", "wlacfg ADAPTER show",
                           "the adapter's configuration record decoded: station address, "
                           "firmware revision, flash identification, network type, channel, "
                           "SSID, RTS threshold",
                           "  wlacfg sta1 show");
  ScanOptions scan;
  // The flag is negative while ScanOptions::restart is positive, so it gets a variable of its own
  // and is inverted after the parse. siteKeep and setKeep work the same way.
  bool scanKeep = false;
  CLI::App* scanCmd = command(
      app, "scan", "wlacfg ADAPTER scan [--time TU] [--no-restart]",
      "scan every channel (OID_WLA_SCAN), wait for the scan, and print the sites heard: BSSID, "
      "SSID, channel, capability, beacon period, signal. A utility scan leaves the adapter "
      "disconnected; it is restarted afterwards (OID_WLA_RESET) unless --no-restart",
      "  wlacfg sta1 scan\n  wlacfg sta1 scan --time 50 --json");
  // The range also keeps the value well inside the 16 bits that ScanOptions holds and scanCommand
  // sends.
  scanCmd->add_option("--time", scan.time, "time on each channel in TU of 1024 us (default 100)")
      ->type_name("TU")
      ->check(CLI::Range(1, 1000).description(""));
  scanCmd->add_flag("--no-restart", scanKeep, "leave the adapter disconnected after the scan");
  bool siteKeep = false;
  CLI::App* site = command(
      app, "site-report", "wlacfg ADAPTER site-report [--no-restart]",
      "ask for a site report (OID_WLA_SITE_REPORT) and print it: BSSID, channel, role, state, "
      "signal and noise, rate, beacon period and the frame counts of the network joined, and "
      "the world time at which the card made it. The driver answers the last report the card "
      "made, however old: when the card made none for this request (no network joined) that "
      "is said. The request leaves the adapter disconnected; it is restarted afterwards unless "
      "--no-restart",
      "  wlacfg sta1 site-report");
  site->add_flag("--no-restart", siteKeep, "leave the adapter disconnected afterwards");
  CLI::App* bss = command(app, "bss", "wlacfg ADAPTER bss",
                          "the station table (OID_WLA_BSS_TABLE): each station the card knows "
                          "and the time since it was last heard",
                          "  wlacfg ap bss");
  // Its fields are optionals: one left empty tells setCommand to keep the adapter's present value.
  // The ranges are checked there as well, so the options below carry no checks, and a bad channel
  // is reported as a Failure, in JSON too when --json is given.
  SetOptions set;
  bool setKeep = false;
  CLI::App* setCmd = command(
      app, "set", "wlacfg ADAPTER set [--ssid S] [--channel N] [--type N] [--rts N] [--no-restart]",
      "change the network settings (OID_WLA_SET_CONFIGURATION, the fields not named keep their "
      "values), then restart the card (OID_WLA_RESET) so that it uses them, unless "
      "--no-restart",
      "  wlacfg sta1 set --ssid lab\n  wlacfg ap set --channel 3 --type 10");
  setCmd->add_option("--ssid", set.ssid, "the network name to join or start (up to 32 bytes)")
      ->type_name("SSID");
  setCmd->add_option("--channel", set.channel, "the channel of a network the adapter starts (1-14)")
      ->type_name("N");
  setCmd
      ->add_option("--type", set.type,
                   "network type: 0 station, 1 ad hoc, 2 any network, 10 access point")
      ->type_name("N");
  setCmd->add_option("--rts", set.rts, "RTS threshold in bytes (0-65535)")->type_name("BYTES");
  setCmd->add_flag("--no-restart", setKeep,
                   "store the settings only; they apply at the next restart");
  CLI::App* reset = command(app, "reset", "wlacfg ADAPTER reset",
                            "restart the card (OID_WLA_RESET): it starts the connection anew",
                            "  wlacfg sta1 reset");
  CLI::App* relay = command(app, "relay", "wlacfg ADAPTER relay",
                            "make the adapter an access point (OID_WLA_RELAY_MODE: network type "
                            "10) and restart it",
                            "  wlacfg sta2 relay");
  // The address is kept as text and parsed in flashCommand, which accepts decimal or 0x and can
  // compare it with the size of the image.
  FlashOptions flash;
  CLI::App* flashCmd = command(
      app, "flash", "wlacfg ADAPTER flash IMAGE [--address A]",
      "write a firmware image to the card's program flash: the image is checked first (as "
      "mkfirmware --check does), written sector by sector (OID_WLA_FLASH_WRITE, with a "
      "progress bar on a terminal), then the card is restarted and the revision it now runs is "
      "printed. A failure names the sector; the card is then held in reset as the driver leaves "
      "it, and a good image written again recovers it",
      "  mkfirmware --revision 0x0200 -o fw.bin\n  wlacfg sta1 flash fw.bin");
  flashCmd->add_option("IMAGE", flash.image, "the image file (flash contents from address 0)")
      ->type_name("")
      ->required();
  flashCmd
      ->add_option("--address", flash.address,
                   "first flash address written (default 0x4000: the firmware, not the "
                   "boot block)")
      ->type_name("A");
  CLI::App* stats = command(app, "stats", "wlacfg ADAPTER stats",
                            "the driver's standard counters and the firmware's MIB counters as "
                            "one table: for each MIB counter the driver's copy (what the card's "
                            "last MIB confirm for it brought) and the card's own, read for the "
                            "request at the world time shown",
                            "  wlacfg sta1 stats");
  std::string queryOid;
  // Used when --length is absent. The upper limit is enforced in queryCommand, not by the parser.
  uint32_t queryLength = 4096;
  CLI::App* query = command(
      app, "query", "wlacfg ADAPTER query OID [--length N]",
      "any OID as a query (by name or number); the answer is decoded where the OID is known",
      "  wlacfg sta1 query OID_GEN_XMIT_OK\n  wlacfg sta1 query 0x00030101 --length 46");
  query->add_option("OID", queryOid, "an OID name (OID_WLA_SCAN) or number (0x00020106)")
      ->type_name("")
      ->required();
  query->add_option("--length", queryLength, "the caller's buffer in bytes (default 4096)")
      ->type_name("BYTES");
  // The three value options are not declared as exclusive here; setOidCommand counts them and
  // refuses more than one.
  SetOidOptions setOid;
  CLI::App* setOidCmd = command(
      app, "set-oid", "wlacfg ADAPTER set-oid OID [--value N | --bytes HEX | --addresses LIST]",
      "any OID as a set, with a 32-bit value, bytes in hexadecimal, or a list of MAC addresses "
      "(a multicast list); none of them: an empty buffer",
      "  wlacfg sta1 set-oid OID_GEN_CURRENT_LOOKAHEAD --value 128\n"
      "  wlacfg sta1 set-oid OID_802_3_MULTICAST_LIST --addresses 01:00:5e:00:00:01");
  setOidCmd->add_option("OID", setOid.oid, "an OID name or number")->type_name("")->required();
  setOidCmd
      ->add_option("--value", setOid.value,
                   "a 32-bit value, decimal or 0x hexadecimal (4 bytes, little-endian)")
      ->type_name("N");
  setOidCmd->add_option("--bytes", setOid.bytes, "bytes in hexadecimal (\"64 00\")")
      ->type_name("HEX");
  setOidCmd->add_option("--addresses", setOid.addresses, "MAC addresses separated by commas")
      ->type_name("LIST");

  // The vector overload of CLI11's parse() takes its words from the back, so they must be handed
  // over in reverse order. In the original order "query OID_GEN_XMIT_OK" would be read with the
  // OID first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // exit() prints the message. Requests for help or the version arrive here as exceptions too,
    // with code 0, and count as done; CLI11's own error numbers are all turned into kUsage, so
    // that they do not clash with the documented exit statuses.
    int code = app.exit(e);
    return code == 0 ? kDone : kUsage;
  }
  // get_subcommands() returns those found on the command line, at most one by the rule above.
  CLI::App* chosen = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  if (!chosen) {
    std::cerr << "wlacfg: no command; "
              << (adapter ? "wlacfg " + *adapter + " show" : "wlacfg list")
              << " for example (wlacfg --help lists the commands)\n";
    return kUsage;
  }
  // The socket is looked for when the command needs it (networks.h).
  if (socket) context.socket = *socket;
  if (network) context.network = *network;
  if (socket && network) {
    std::cerr << "wlacfg: give --socket PATH or --network NAME, not both\n";
    return kUsage;
  }
  // The adapter was taken out before the parse, so CLI11 cannot check it: "wlacfg sta1 list" and
  // "wlacfg show" both parse well and are refused here.
  if (chosen == list) {
    if (adapter) {
      std::cerr << "wlacfg: list takes no adapter: wlacfg list\n";
      return kUsage;
    }
  } else if (!adapter) {
    std::cerr << "wlacfg: " << chosen->get_name() << " needs an adapter: wlacfg ADAPTER "
              << chosen->get_name() << " (wlacfg list shows them)\n";
    return kUsage;
  } else {
    context.adapter = *adapter;
  }
  // Only now do the flags have their final values; the parse fills them.
  scan.restart = !scanKeep;
  set.restart = !setKeep;
  // The choice is made by comparing pointers with those command() returned, so each registered
  // command needs its line here. reset and relay share one function and differ in its last
  // argument.
  try {
    if (chosen == list) return listCommand(context);
    if (chosen == show) return showCommand(context);
    if (chosen == scanCmd) return scanCommand(context, scan);
    if (chosen == site) return siteReportCommand(context, !siteKeep);
    if (chosen == bss) return bssCommand(context);
    if (chosen == setCmd) return setCommand(context, set);
    if (chosen == reset) return resetCommand(context, false);
    if (chosen == relay) return resetCommand(context, true);
    if (chosen == flashCmd) return flashCommand(context, flash);
    if (chosen == stats) return statsCommand(context);
    if (chosen == query) return queryCommand(context, queryOid, queryLength);
    if (chosen == setOidCmd) return setOidCommand(context, setOid);
  } catch (const Failure& failure) {
    // Results already printed, for instance by flashCommand before it reports the wrong revision,
    // go out ahead of the error message.
    std::cout.flush();
    std::cerr << "wlacfg: " << failure.what() << "\n";
    // With --json the error also goes to standard output as an object, with the code, the message
    // and the exit status, so a program reading it need not parse the text on standard error.
    if (context.json)
      std::cout << nlohmann::json{{"error",
                                   {{"code", failure.errorCode()}, {"message", failure.what()}}},
                                  {"exit", int(failure.code())}}
                       .dump(2)
                << "\n";
    return failure.code();
  } catch (const std::exception& error) {
    // An exception of another standard type carries no exit code of its own, so it is reported
    // under kNoNetwork.
    std::cerr << "wlacfg: " << error.what() << "\n";
    return kNoNetwork;
  }
  // Reached only if a command was registered and parsed but has no line in the dispatch above.
  return kUsage;
}

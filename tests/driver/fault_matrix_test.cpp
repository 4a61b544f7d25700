// The fault matrix: each fault the host and the card can inject, in each phase
// of an adapter's life, on a station of a two-member network (member 0 runs
// the network, member 1 is the station under test). Every cell checks what
// the driver promises whatever the fault: no host violation, every send
// completed exactly once, every request answered with a status its handler
// may give, a halt that gives everything back; and, once the fault is over
// and the hang check (or, where it cannot see the fault, a reset) has had its
// turn, that frames flow again both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oid/wla_oids.h"
#include "sim/firmware/image.h"
#include "tests/driver/network_fixture.h"
#include "tests/support/case_name.h"

namespace orvanwl::test::net {
namespace {

enum class Phase {
  Initialize,
  Idle,
  HeavySend,
  HeavyReceive,
  Requests,
  FirmwareUpdate,
  Reset,
  Halt
};
enum class Fault {
  AllocationNth,      // the next allocation fails
  AllocationRandom,   // each allocation fails with probability 0.06 (seeded)
  CardRemoval,        // the card is taken out now
  CardRemovalAccess,  // the card is taken out at the 150th port access from now
  FirmwareHang,       // the firmware stops and changes its hang-check word
  FirmwareSilent,     // the firmware stops and leaves the word as it was
  InterruptStuck,     // the station's interrupt line stays asserted
  DoubleFetch,        // a card byte read twice answers the second time with bits flipped
  FlashCellStuck,     // a flash cell of the new image keeps its old value
};

// What it takes for frames to flow again once the fault is over.
enum class Recovery {
  ByItself,      // nothing: the driver (or its hang check) brings the adapter back
  ByReset,       // a reset of the adapter, as NDIS or the utility makes it
  ByNewAttempt,  // the failed step tried again (initialize, or the firmware update)
  NotArising,    // the fault cannot arise in this phase (the cell checks it did not)
};

struct Cell {
  Phase phase;
  Fault fault;
  Recovery recovery;
  const char* reason;  // why the recovery is not ByItself
  std::string name;
};

constexpr uint16_t kOldRevision = 0x0102;
constexpr uint16_t kNewRevision = 0x0103;
constexpr size_t kBurst = 48;  // frames of a heavy send or receive

// A small accepted image (boot block and a 256-byte firmware).
Bytes SmallImage(uint16_t revision) { return fw::image::build(revision, 0x4100); }

// The first cell the update changes: stuck, it keeps the old image's byte.
uint16_t StuckCell() {
  Bytes before = SmallImage(kOldRevision), after = SmallImage(kNewRevision);
  auto at = std::mismatch(before.begin(), before.end(), after.begin());
  return uint16_t(at.first - before.begin());
}

// The OID_WLA_FLASH_WRITE request of `count` image bytes from `at` on (a
// request at the start of a sector erases the sector first).
Bytes FlashWriteRequest(const Bytes& image, uint32_t at, uint32_t count) {
  Bytes r(8 + count);
  for (int i = 0; i < 4; ++i) {
    r[i] = uint8_t(at >> (8 * i));
    r[4 + i] = uint8_t(count >> (8 * i));
  }
  std::copy_n(image.begin() + at, count, r.begin() + 8);
  return r;
}

// Statuses each handler may give (query: the query handler; set: the set
// handler, the flash update and the reset it runs included).
bool QueryMayGive(NDIS_STATUS s) {
  return s == NDIS_STATUS_SUCCESS || s == NDIS_STATUS_INVALID_LENGTH ||
         s == NDIS_STATUS_INVALID_OID;
}
bool SetMayGive(NDIS_STATUS s) {
  return s == NDIS_STATUS_SUCCESS || s == NDIS_STATUS_FAILURE || s == NDIS_STATUS_INVALID_LENGTH ||
         s == NDIS_STATUS_INVALID_DATA || s == NDIS_STATUS_NOT_SUPPORTED ||
         s == NDIS_STATUS_MULTICAST_FULL;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {
 protected:
  static constexpr size_t kStation = 1;

  FaultMatrix() : n(1, std::nullopt, 5) {
    CardOptions o = networkCard(1, 6);
    o.flashImage = SmallImage(kOldRevision);
    n.tb.addCard(o);
    n.tb.host().setRecordLimit(4096);
  }

  Host& host() { return n.tb.host(); }

  // ---- the fault -------------------------------------------------------------------
  void inject() {
    failuresBefore_ = host().memory().failures();
    callsBefore_ = host().memory().calls();
    programmedBefore_ = flashWork();
    switch (GetParam().fault) {
      case Fault::AllocationNth:
        host().memory().failNth(1);
        break;
      case Fault::AllocationRandom:
        host().memory().failWithProbability(0.06, 11);
        break;
      case Fault::CardRemoval:
        n.tb.card(kStation).remove();
        break;
      case Fault::CardRemovalAccess:
        n.tb.removeCardAtPortAccess(150, kStation);
        break;
      case Fault::FirmwareHang:
        n.tb.firmware(kStation).hang();
        break;
      case Fault::FirmwareSilent:
        n.tb.firmware(kStation).fallSilent();
        break;
      case Fault::InterruptStuck:
        n.tb.stickInterrupt(true, kStation);
        break;
      case Fault::DoubleFetch: {
        auto flips = std::make_shared<RandomStream>(3, "double fetch", 0);
        n.tb.card(kStation).setDoubleFetch([this, flips](uint16_t, uint8_t stored) {
          ++doubleFetches_;
          return uint8_t(stored ^ (1 + flips->upTo(254)));
        });
        break;
      }
      case Fault::FlashCellStuck:
        n.tb.card(kStation).flash().setStuckCell(StuckCell());
        break;
    }
  }

  // Sectors erased and bytes programmed so far.
  unsigned flashWork() {
    return n.tb.card(kStation).flash().erasedSectors() +
           n.tb.card(kStation).flash().programmedBytes();
  }

  // Whether the fault did anything (for the cells where it cannot arise).
  bool arose() {
    switch (GetParam().fault) {
      case Fault::AllocationNth:
        return host().memory().failures() != failuresBefore_;
      case Fault::AllocationRandom:  // allocations were exposed to it
        return host().memory().calls() != callsBefore_;
      case Fault::DoubleFetch:
        return doubleFetches_ != 0;
      case Fault::FlashCellStuck:
        return flashWork() != programmedBefore_;
      default:
        return true;
    }
  }

  // The fault is over: what was switched on is switched off, a card taken
  // out goes back in (its processor held in reset). A stopped firmware stays
  // stopped until the adapter is reset.
  void end() {
    host().memory().clearFaults();
    n.tb.bus.atPortAccess(0, {});
    if (!n.tb.card(kStation).inserted()) {
      ASSERT_TRUE(n.tb.reinsertCard(kStation));
    }
    n.tb.stickInterrupt(false, kStation);
    n.tb.card(kStation).setDoubleFetch({});
    n.tb.card(kStation).flash().setStuckCell(std::nullopt);
  }

  // ---- the station's life ------------------------------------------------------------
  bool initializeStation() {
    AddAdapterResult r = n.tb.initializeMember(kStation, Settings(0, "lab"));
    if (!r.ok()) {
      const AdapterRecord& record = host().adapter(r.id);
      EXPECT_THAT(record.problems, ::testing::IsEmpty()) << "failed initialize";
      return false;
    }
    initialized_ = true;
    // The hang check compares with its last sample: let it take one.
    const AdapterRecord& record = host().adapter(r.id);
    n.tb.runUntil([&] { return record.hangChecks >= 1; }, 2'100'000);
    return true;
  }

  void send(size_t from, size_t to, size_t count, size_t faultAt) {
    for (size_t i = 0; i < count; ++i) {
      if (i == faultAt) inject();
      Bytes frame = EthernetFrame(n.address(to), n.address(from), 0x0800, Pattern(300, uint8_t(i)));
      SendResult r = host().send(n.tb.id(from), PacketSpec::single(frame));
      EXPECT_TRUE(r.status == NDIS_STATUS_PENDING || r.status == NDIS_STATUS_SUCCESS ||
                  r.status == NDIS_STATUS_FAILURE)
          << std::hex << r.status;
      sends_.push_back(r);
      n.tb.run(500);
    }
  }

  void query(NDIS_OID oid, ULONG length) {
    RequestResult r = host().query(n.tb.id(kStation), oid, length);
    EXPECT_TRUE(QueryMayGive(r.status)) << "query " << std::hex << oid << ": " << r.status;
  }
  RequestResult set(NDIS_OID oid, Bytes bytes) {
    RequestResult r = host().set(n.tb.id(kStation), oid, std::move(bytes));
    EXPECT_TRUE(SetMayGive(r.status)) << "set " << std::hex << oid << ": " << r.status;
    return r;
  }
  void requests() {
    for (NDIS_OID oid : {OID_GEN_XMIT_OK, OID_GEN_RCV_OK, OID_GEN_XMIT_ERROR, OID_WLA_BSSID,
                         OID_WLA_SSID, OID_WLA_CHANNEL, OID_WLA_FLASH_ID, OID_WLA_MIB_1D})
      query(oid, 64);
    query(OID_WLA_GET_CONFIGURATION, 256);
    query(OID_WLA_BSS_TABLE, 4 + 16 * 64);
    // The utility's scan and site report, and the restart that ends them.
    set(OID_WLA_SCAN, {200, 0});
    n.tb.run(1'000'000);
    set(OID_WLA_SITE_REPORT, {});
    n.tb.run(500'000);
    query(OID_WLA_SITE_REPORT, 2048);
    set(OID_WLA_RESET, {});
  }
  // As the utility updates the firmware: the firmware's sector (the boot
  // block before it stays), then a restart.
  void update() {
    Bytes image = SmallImage(kNewRevision);
    uint32_t base = fw::image::kFirmwareBase;
    set(OID_WLA_FLASH_WRITE, FlashWriteRequest(image, base, uint32_t(image.size()) - base));
    set(OID_WLA_RESET, {});
  }

  // Frames go both ways between the station and the network, byte for byte.
  bool flows() {
    if (!n.tb.runUntil([&] { return n.tb.connected(kStation); }, 3'000'000)) return false;
    if (GetParam().phase == Phase::FirmwareUpdate &&
        n.tb.firmware(kStation).imageInfo().revision != kNewRevision)
      return false;
    n.bssTable(0);
    return arrives(kStation, 0) && arrives(0, kStation);
  }
  // One frame from `from` reaches `to` intact.
  bool arrives(size_t from, size_t to) {
    RecordingProtocol protocol(/*transferWhole=*/true);
    host().bindProtocol(n.tb.id(to), protocol);
    Bytes frame = EthernetFrame(n.address(to), n.address(from), 0x0800, Pattern(400, uint8_t(to)));
    sends_.push_back(host().send(n.tb.id(from), PacketSpec::single(frame)));
    bool arrived = n.tb.runUntil([&] { return !protocol.frames().empty(); }, 300'000);
    host().unbindProtocol(n.tb.id(to), protocol);
    return arrived && protocol.frames().size() == 1 && protocol.frames()[0].frame() == frame;
  }

  // Once the fault is over, the hang check has two turns; where frames do not
  // flow then, the failed step is tried again (initialize, the update) or
  // the adapter is reset, once. Returns what it took.
  Recovery recover() {
    Phase phase = GetParam().phase;
    Recovery took = Recovery::ByItself;
    if (!initialized_) {
      // After a halt the adapter comes back as a new one, as it would.
      if (phase != Phase::Halt) took = Recovery::ByNewAttempt;
      if (!initializeStation()) ADD_FAILURE() << "initialize after the fault";
    }
    n.tb.run(4'500'000);
    if (took == Recovery::ByItself && !flows()) {
      if (phase == Phase::FirmwareUpdate &&
          n.tb.firmware(kStation).imageInfo().revision != kNewRevision) {
        took = Recovery::ByNewAttempt;
        update();
      } else {
        took = Recovery::ByReset;
        EXPECT_EQ(host().callReset(n.tb.id(kStation)).status, NDIS_STATUS_SUCCESS);
      }
    }
    EXPECT_TRUE(flows()) << n.describe();
    return took;
  }

  // Every packet the driver pended was completed exactly once, the others
  // never; each halt gives everything back.
  void haltAndCheck() {
    if (initialized_) {
      EXPECT_THAT(host().halt(n.tb.id(kStation)), ::testing::IsEmpty());
    }
    n.haltAll();
    for (const SendResult& sent : sends_) {
      size_t completions = 0;
      for (const SendCompletion& c : host().completions())
        if (c.packet == sent.packet) ++completions;
      EXPECT_EQ(completions, sent.status == NDIS_STATUS_PENDING ? 1u : 0u)
          << "packet " << sent.packet;
    }
    EXPECT_EQ(host().memory().liveCount(), 0u);
  }

  Network n;
  bool initialized_ = false;
  std::vector<SendResult> sends_;
  uint64_t failuresBefore_ = 0;
  uint64_t callsBefore_ = 0;
  unsigned programmedBefore_ = 0;
  uint64_t doubleFetches_ = 0;
};

TEST_P(FaultMatrix, DriverKeepsItsPromisesAndRecovers) {
  const Cell& cell = GetParam();
  ASSERT_TRUE(n.startMember(0, Settings(10, "lab", {}, 6)));
  ASSERT_TRUE(n.tb.runUntil([&] { return n.tb.connected(0); }, 1'000'000));
  if (cell.phase == Phase::Initialize) {
    bool firmwareFault = cell.fault == Fault::FirmwareHang || cell.fault == Fault::FirmwareSilent;
    if (firmwareFault) {
      // It stops as soon as it first runs, inside the initialize handler.
      n.tb.firmware(kStation).setRunningListener([this, first = true]() mutable {
        if (first) inject();
        first = false;
      });
    } else {
      inject();
    }
    if (initializeStation()) n.tb.runUntil([&] { return n.tb.connected(kStation); }, 3'000'000);
  } else {
    ASSERT_TRUE(initializeStation());
    ASSERT_TRUE(n.runUntilConnected(4'000'000));
    n.bssTable(0);  // the relay learns the station
    switch (cell.phase) {
      case Phase::Idle:  // long enough for a hang check
        inject();
        n.tb.run(2'500'000);
        break;
      case Phase::HeavySend:
        send(kStation, 0, kBurst, kBurst / 3);
        break;
      case Phase::HeavyReceive:
        send(0, kStation, kBurst, kBurst / 3);
        break;
      case Phase::Requests:
        inject();
        requests();
        break;
      case Phase::FirmwareUpdate:
        inject();
        update();
        break;
      case Phase::Reset:
        inject();
        host().callReset(n.tb.id(kStation));
        break;
      case Phase::Halt: {
        inject();
        std::vector<std::string> left = host().halt(n.tb.id(kStation));
        EXPECT_THAT(left, ::testing::IsEmpty());
        EXPECT_TRUE(host().memory().liveOwnedBy(n.tb.id(kStation)).empty());
        initialized_ = false;
        break;
      }
      case Phase::Initialize:
        break;
    }
    n.tb.run(200'000);
  }
  EXPECT_EQ(arose(), cell.recovery != Recovery::NotArising) << "whether the fault arose";
  end();
  Recovery took = recover();
  if (cell.recovery != Recovery::NotArising) {
    EXPECT_EQ(int(took), int(cell.recovery)) << "what it took: " << cell.reason;
  }
  EXPECT_TRUE(host().violations().empty());
  haltAndCheck();
}

// ---- the cells -----------------------------------------------------------------------------

const char* PhaseName(Phase p) {
  static const std::map<Phase, const char*> kNames = {
      {Phase::Initialize, "initialize"}, {Phase::Idle, "idle"},
      {Phase::HeavySend, "heavy send"},  {Phase::HeavyReceive, "heavy receive"},
      {Phase::Requests, "requests"},     {Phase::FirmwareUpdate, "firmware update"},
      {Phase::Reset, "reset"},           {Phase::Halt, "halt"}};
  return kNames.at(p);
}

const char* FaultName(Fault f) {
  static const std::map<Fault, const char*> kNames = {
      {Fault::AllocationNth, "allocation nth"},
      {Fault::AllocationRandom, "allocation random"},
      {Fault::CardRemoval, "card removal"},
      {Fault::CardRemovalAccess, "card removal at access"},
      {Fault::FirmwareHang, "firmware hang"},
      {Fault::FirmwareSilent, "firmware silent"},
      {Fault::InterruptStuck, "interrupt stuck"},
      {Fault::DoubleFetch, "double fetch"},
      {Fault::FlashCellStuck, "flash cell stuck"}};
  return kNames.at(f);
}

// The cells that do not recover by themselves, and why; every other cell does.
struct Exception {
  std::vector<Phase> phases;
  Fault fault;
  Recovery recovery;
  const char* reason;
};

const std::vector<Exception>& Exceptions() {
  using enum Phase;
  static const char* kNoAllocation =
      "the driver allocates only in its initialize handler and for the scratch memory of a "
      "management request (a scan, a join, a restart's first request)";
  static const std::vector<Exception> kExceptions = {
      {.phases = {Initialize},
       .fault = Fault::AllocationNth,
       .recovery = Recovery::ByNewAttempt,
       .reason = "the initialize handler fails without its memory, giving everything back"},
      {.phases = {Idle, HeavySend, HeavyReceive, Halt},
       .fault = Fault::AllocationNth,
       .recovery = Recovery::NotArising,
       .reason = kNoAllocation},
      {.phases = {Idle, HeavySend, HeavyReceive, Halt},
       .fault = Fault::AllocationRandom,
       .recovery = Recovery::NotArising,
       .reason = kNoAllocation},
      {.phases = {Initialize},
       .fault = Fault::CardRemoval,
       .recovery = Recovery::ByNewAttempt,
       .reason = "the initialize handler finds no card and fails"},
      {.phases = {Initialize},
       .fault = Fault::CardRemovalAccess,
       .recovery = Recovery::ByNewAttempt,
       .reason = "the card leaves inside the initialize handler, which fails"},
      {.phases = {Idle, Requests, Reset},
       .fault = Fault::CardRemoval,
       .recovery = Recovery::ByReset,
       .reason =
           "the restart of the reset that follows finds no card and fails (error log 0x0C, 0x0E); "
           "the adapter stays disconnected, and the card comes back held in reset with its old "
           "hang-check word, which the hang check finds unchanged"},
      {.phases = {Requests, Reset},
       .fault = Fault::CardRemovalAccess,
       .recovery = Recovery::ByReset,
       .reason = "as the card removed at once: the failed restart leaves the adapter disconnected"},
      {.phases = {HeavySend, HeavyReceive},
       .fault = Fault::CardRemoval,
       .recovery = Recovery::ByReset,
       .reason =
           "the card is out and back between two hang checks, with its RAM and hang-check word "
           "as they were: the check sees no change while the card's processor stays held"},
      {.phases = {HeavySend, HeavyReceive},
       .fault = Fault::CardRemovalAccess,
       .recovery = Recovery::ByReset,
       .reason = "as the card removed at once: out and back between two hang checks"},
      {.phases = {FirmwareUpdate},
       .fault = Fault::CardRemoval,
       .recovery = Recovery::ByNewAttempt,
       .reason = "the update fails and leaves a broken image the firmware refuses until it is "
                 "written again"},
      {.phases = {FirmwareUpdate},
       .fault = Fault::CardRemovalAccess,
       .recovery = Recovery::ByNewAttempt,
       .reason = "the update fails and leaves a broken image the firmware refuses until it is "
                 "written again"},
      {.phases = {Initialize},
       .fault = Fault::FirmwareHang,
       .recovery = Recovery::ByNewAttempt,
       .reason =
           "the firmware stops before it answers the initialize handler, which fails; it hangs "
           "before the hang check's first sample"},
      {.phases = {Initialize},
       .fault = Fault::FirmwareSilent,
       .recovery = Recovery::ByNewAttempt,
       .reason = "the firmware stops before it answers the initialize handler, which fails"},
      {.phases = {Idle, HeavySend, HeavyReceive},
       .fault = Fault::FirmwareSilent,
       .recovery = Recovery::ByReset,
       .reason =
           "the hang check compares the hang-check word with its last sample: a firmware that "
           "leaves it unchanged is never reported"},
      {.phases = {Idle, Halt},
       .fault = Fault::DoubleFetch,
       .recovery = Recovery::NotArising,
       .reason = "the driver reads no card byte twice between two of the card's interrupts here"},
      {.phases = {HeavySend},
       .fault = Fault::DoubleFetch,
       .recovery = Recovery::ByReset,
       .reason =
           "a free-list link in a card buffer block read a second time gives the driver a block "
           "address outside the buffer area, and the data path stays stuck with the hang-check "
           "word "
           "unchanged; a reset rebuilds the pool"},
      {.phases = {Initialize, Idle, HeavySend, HeavyReceive, Requests, Reset, Halt},
       .fault = Fault::FlashCellStuck,
       .recovery = Recovery::NotArising,
       .reason = "only the firmware update programs the flash"},
      {.phases = {FirmwareUpdate},
       .fault = Fault::FlashCellStuck,
       .recovery = Recovery::ByNewAttempt,
       .reason =
           "the erase of the firmware's sector finds the cell not erased and the update fails, "
           "leaving an image the firmware refuses"},
  };
  return kExceptions;
}

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (Phase p : {Phase::Initialize, Phase::Idle, Phase::HeavySend, Phase::HeavyReceive,
                  Phase::Requests, Phase::FirmwareUpdate, Phase::Reset, Phase::Halt})
    for (Fault f : {Fault::AllocationNth, Fault::AllocationRandom, Fault::CardRemoval,
                    Fault::CardRemovalAccess, Fault::FirmwareHang, Fault::FirmwareSilent,
                    Fault::InterruptStuck, Fault::DoubleFetch, Fault::FlashCellStuck}) {
      Cell cell{p, f, Recovery::ByItself, "", std::string(PhaseName(p)) + " " + FaultName(f)};
      for (const Exception& e : Exceptions())
        if (e.fault == f && std::find(e.phases.begin(), e.phases.end(), p) != e.phases.end()) {
          cell.recovery = e.recovery;
          cell.reason = e.reason;
        }
      cells.push_back(cell);
    }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(Cells()), NamedBy<&Cell::name>());

}  // namespace
}  // namespace orvanwl::test::net

/*
 * Plays the card's processor as a chain of timer steps. A start checks the flash image, answers
 * ready after a delay, then publishes the queues and tables in card RAM and starts the MAC. From
 * then on, a host write to a queue entry's flags schedules a wake, which takes back returned event
 * entries, posts waiting events and serves at most one request. Requests lead to the MIB table or
 * the MAC, and confirms and received frames leave through the event ring, followed by an
 * interrupt. Work is done only while running; stopping cancels the timers before the state
 * changes.
 */
#include "sim/firmware/firmware.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "sim/firmware/management.h"
#include "sim/firmware/no_air_mac.h"
#include "sim/firmware/requests.h"

namespace orvanwl {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("firmware configuration: ") + what);
}

// Called while the members are being initialised, so a bad configuration throws before the
// constructor's body attaches this object to the card.
const FirmwareConfig& checked(const FirmwareConfig& c) {
  require(c.requestEntries >= 1 && c.requestEntries <= fw::ram::kMaxRequestEntries,
          "requestEntries must be 1..64");
  require(c.eventEntries >= 1 && c.eventEntries <= fw::ram::kMaxEventEntries,
          "eventEntries must be 1..64");
  require(c.hostBufferBlocks <= fw::ram::kMaxHostBlocks, "hostBufferBlocks must be 0..96");
  require(c.bssIndexHeads <= fw::ram::kMaxBssIndexHeads, "bssIndexHeads must be 0..128");
  return c;
}

// Low byte first: 0x34, 0x12 reads as 0x1234. The caller makes sure that at + 1 is inside the
// span.
uint16_t wordAt(std::span<const uint8_t> bytes, size_t at) {
  return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

fw::MacAddress addressAt(std::span<const uint8_t> bytes, size_t at) {
  fw::MacAddress a;
  std::copy_n(bytes.begin() + at, a.size(), a.begin());
  return a;
}

// The lowest bit of the first byte marks a group address in IEEE 802 addressing; broadcast has it
// set too.
bool isGroup(const fw::MacAddress& a) { return (a[0] & 1) != 0; }

}  // namespace

Firmware::Firmware(Card& card, FirmwareConfig config, std::unique_ptr<fw::Mac> mac)
    : card_(card),
      config_(checked(config)),
      mac_(mac ? std::move(mac) : std::make_unique<fw::NoAirMac>()),
      ram_(card.ram()),
      timers_(card.world()),
      requests_(ram_, config_.requestEntries),
      events_(ram_, pool_, config_.eventEntries),
      bss_(ram_, config_.bssIndexHeads),
      mib_(config_.stationAddress, config_.regDomain) {
  card_.attachProcessor(this);
}

// Timers and the MAC are stopped first, because their callbacks hold a pointer to this object.
Firmware::~Firmware() {
  stopWork();
  card_.attachProcessor(nullptr);
}

// ---- start and stop ---------------------------------------------------------------------

void Firmware::stopWork() {
  timers_.cancelAll();
  // The pending wake was cancelled with the other timers. Were the flag left set, scheduleWake()
  // would return early from then on and no queue would be served after the next start.
  wakeScheduled_ = false;
  if (state_ == State::Running) mac_->stop();
}

// Also serves as a restart: whatever the previous run left pending is dropped first, and the card
// clock begins again at 0. A rejected image sets no timer, so the card then never answers ready.
void Firmware::processorStarted() {
  stopWork();
  bootTime_ = world().now();
  clockOffset_ = 0;
  frozenClock_.reset();
  lastReadAddress_.reset();
  lowHalfSampled_.reset();
  startModeByte_.reset();
  ram_.setByte(fw::ram::kStartMode, 0);  // the host writes it once the card is up
  image_ = fw::image::validate(card_.flash().contents());
  if (!image_.accepted()) {
    state_ = State::Rejected;
    return;
  }
  state_ = State::Booting;
  timers_.after(config_.bootDelay, [this] { answerReady(); });
}

void Firmware::processorHeld() {
  stopWork();
  state_ = State::Off;
}

void Firmware::answerReady() {
  // With this fault the state stays Booting and nothing further is scheduled.
  if (config_.faults.neverReady) return;
  card_.answerReady();
  state_ = State::Ready;
  if (!config_.faults.noControlBlock) timers_.after(config_.publishDelay, [this] { publish(); });
}

void Firmware::writeDescriptor(uint16_t at, uint16_t address, uint16_t count, uint16_t length) {
  ram_.setWord(uint16_t(at + fw::ram::kDescriptorAddress), address);
  ram_.setWord(uint16_t(at + fw::ram::kDescriptorCount), count);
  ram_.setWord(uint16_t(at + fw::ram::kDescriptorLength), length);
}

// Everything the descriptors point to is reset before they are written. The state becomes Running
// before the MAC starts, since postEvent() and deliverFrame() drop what reaches them earlier.
void Firmware::publish() {
  using namespace fw::ram;
  pool_.reset();
  requests_.reset();
  events_.reset();
  bss_.clear();
  mib_.reset();
  writeDescriptor(kRequestQueueDescriptor, requests_.base(), uint16_t(requests_.entries()),
                  requests_.length());
  writeDescriptor(kEventQueueDescriptor, events_.base(), uint16_t(events_.entries()),
                  events_.length());
  writeDescriptor(kBufferAreaDescriptor, kHostBufferArea, uint16_t(config_.hostBufferBlocks),
                  uint16_t(config_.hostBufferBlocks * kBlockSize));
  writeDescriptor(kBssIndexDescriptor, kBssIndex, uint16_t(bss_.heads()),
                  uint16_t(bss_.heads() * 2));
  ram_.setByte(kStatusByte, kStatusRunning);
  ram_.setWord(kHangCheckWord, kHangWordRunning);
  state_ = State::Running;
  writeClock();
  ++boots_;
  mac_->start(*this);
  if (runningListener_) runningListener_();
}

void Firmware::hang() {
  // Must come before the state change: stopWork() stops the MAC only while state_ is still
  // Running.
  stopWork();
  ram_.setWord(fw::ram::kHangCheckWord, fw::ram::kHangWordHung);
  state_ = State::Hung;
}

// Stops like hang() but leaves the hang check word alone, so card RAM still shows the running
// value.
void Firmware::fallSilent() {
  stopWork();
  state_ = State::Hung;
}

// ---- card clock ----------------------------------------------------------------------------

uint64_t Firmware::cardClock() const {
  if (frozenClock_) return *frozenClock_;
  return card_.world().now() - bootTime_ + clockOffset_;
}

void Firmware::setCardClock(uint64_t value, bool frozen) {
  frozenClock_.reset();
  // The offset makes the clock read `value` now and run on from there. Booted at 1000 and set to
  // 100 at time 5000, the offset is 100 - 4000; at 5250 the clock reads 4250 - 3900 = 350.
  clockOffset_ = value - (world().now() - bootTime_);
  if (frozen) frozenClock_ = value;
  if (running()) writeClock();
}

void Firmware::writeClock() { ram_.setQuad(fw::ram::kCardClock, cardClock()); }

fw::StartMode Firmware::startMode() const {
  // An empty startModeByte_ compares unequal, so the mode is Station until a management request
  // has fetched the byte, and for every value other than AccessPoint.
  return startModeByte_ == uint8_t(fw::StartMode::AccessPoint) ? fw::StartMode::AccessPoint
                                                               : fw::StartMode::Station;
}

// ---- host accesses --------------------------------------------------------------------------

void Firmware::hostWroteRam(uint16_t address) {
  if (!running()) return;
  auto isFlags = [address](uint16_t base) {
    return (address - base) % fw::ram::kEntrySize == fw::ram::kEntryFlags;
  };
  // Only the flags byte of an entry counts; writes to its other bytes wake nothing.
  if ((requests_.contains(address) && isFlags(requests_.base())) ||
      (events_.contains(address) && isFlags(events_.base())))
    scheduleWake(config_.noticeDelay);
}

void Firmware::hostReadsRam(uint16_t address) {
  // The clock is sampled when a read of it begins, not between the bytes of
  // one read, so one transfer sees one value; a read of the high half soon
  // after one of the low half sees the same sample, so the two halves agree.
  bool inClock = address >= fw::ram::kCardClock && address < fw::ram::kControlBlockEnd;
  // The first read after a start has no predecessor and so counts as a beginning.
  bool begins = lastReadAddress_ != uint16_t(address - 1);
  bool highSoonAfterLow = address == fw::ram::kCardClockHigh && lowHalfSampled_ &&
                          world().now() - *lowHalfSampled_ <= kClockSampleHold;
  // Example: the low half is read as 0xFFFFFFFF and the high half a microsecond later. A fresh
  // sample would give 1 there, and the joined value would be 2^32 too high; the held sample gives
  // 0.
  if (running() && inClock && begins && !highSoonAfterLow) {
    writeClock();
    if (address == fw::ram::kCardClock)
      lowHalfSampled_ = world().now();
    else
      lowHalfSampled_.reset();
  }
  lastReadAddress_ = address;
}

// Returns false where the single-access hooks may have work to do: a write touching either queue
// could hit a flags byte, and a read of the clock, or of the byte on either side of it, affects
// its sampling.
bool Firmware::hostCopiesRam(uint16_t address, size_t count, bool write) {
  if (!running()) {
    if (!write) lastReadAddress_ = uint16_t(address + count - 1);
    return true;
  }
  auto overlaps = [address, count](uint32_t base, uint32_t length) {
    return address < base + length && base < address + count;
  };
  if (write)
    return !overlaps(requests_.base(), requests_.length()) &&
           !overlaps(events_.base(), events_.length());
  // A read next to the clock matters too: it decides whether a clock read begins.
  if (overlaps(fw::ram::kCardClock - 1u, fw::ram::kControlBlockEnd - fw::ram::kCardClock + 2u))
    return false;
  lastReadAddress_ = uint16_t(address + count - 1);  // the copy's last byte
  return true;
}

void Firmware::noticeQueues() {
  if (running()) scheduleWake(config_.noticeDelay);
}

// ---- the work loop ---------------------------------------------------------------------------

void Firmware::scheduleWake(Micros delay) {
  // A wake already pending keeps its time, even when the new delay is shorter.
  if (wakeScheduled_) return;
  wakeScheduled_ = true;
  timers_.after(delay, [this] {
    // Cleared before wake() runs, so that wake() can schedule its successor.
    wakeScheduled_ = false;
    wake();
  });
}

void Firmware::wake() {
  if (!running()) return;
  // Taking back returned entries first frees the blocks and ring places that the flush needs.
  events_.collectReturned();
  flushEvents();
  if (auto entry = requests_.nextPosted()) {
    serve(*entry);
    // One request per wake spaces them by requestTime. With none posted no further wake is set,
    // and the next one comes from a host write or noticeQueues().
    scheduleWake(config_.requestTime);
  }
}

void Firmware::flushEvents() {
  size_t posted = events_.flush();
  // One interrupt covers the whole batch, and none is raised when nothing went out.
  if (posted == 0) return;
  mib_.count(fw::mib::kEventsPosted, uint32_t(posted));
  card_.raiseInterrupt();
}

void Firmware::serve(unsigned entry) {
  uint16_t block = requests_.blockOf(entry);
  uint8_t code = ram_.byte(uint16_t(block + fw::req::kCode));
  // A full log gives its oldest record's room to the newest.
  std::vector<uint8_t> kept;
  if (!requestLog_.empty() && requestLog_.size() >= config_.logLimit) {
    kept = std::move(requestLog_.front().bytes);
    requestLog_.pop_front();
  }
  // The request is copied out of card RAM before it is served; its length follows from the code
  // byte alone.
  kept.resize(fw::req::blockLength(code));
  ram_.read(block, kept);
  RequestRecord unlogged;
  RequestRecord& record = config_.logLimit > 0 ? requestLog_.emplace_back() : unlogged;
  record = RequestRecord{world().now(), entry, block, code, std::move(kept)};
  mib_.count(fw::mib::kRequestsServed);
  switch (code) {
    case fw::req::kMibGet:
      serveMibGet(record.bytes);
      break;
    case fw::req::kMibSet:
      serveMibSet(block);
      break;
    case fw::req::kData:
      serveData(record.bytes);
      break;
    default:
      if (fw::req::isManagement(code)) serveManagement(record.bytes);
      break;  // an unknown request is taken and dropped
  }
  // Done with the block: the entry goes back to the host.
  bool release = !config_.faults.keepRequestEntries;
  // The entry is given back only after the handler has finished reading the block, since the host
  // may reuse it from then on.
  requests_.finish(entry, release);
  if (release) card_.raiseInterrupt();
}

void Firmware::serveMibGet(std::span<const uint8_t> bytes) {
  uint16_t id = wordAt(bytes, fw::req::kMibId);
  // No confirm is posted in this case, yet serve() still completes the entry.
  if (id == fw::mib::kStationAddress && config_.faults.ignoreAddressGet) return;
  fw::mib::Answer answer = mib_.get(id);
  postEvent(fw::event::mibConfirm(answer.status, id, answer.value));
}

void Firmware::serveMibSet(uint16_t block) {
  uint16_t id = ram_.word(uint16_t(block + fw::req::kMibId));
  // The value is read from card RAM, not from the logged copy, with the width the table gives for
  // this id, or 2 bytes when it gives none.
  size_t width = fw::mib::Table::width(id).value_or(2);
  std::vector<uint8_t> value = ram_.bytes(uint16_t(block + fw::req::kMibValue), width);
  fw::mib::Answer answer = mib_.set(id, value);
  postEvent(fw::event::mibConfirm(answer.status, id, answer.value));
}

void Firmware::serveManagement(std::span<const uint8_t> bytes) {
  // Latched at the first management request after a start; later host writes to the byte change
  // nothing until the processor starts again.
  if (!startModeByte_) startModeByte_ = ram_.byte(fw::ram::kStartMode);
  if (auto request = fw::decodeManagement(bytes)) mac_->management(*request);
}

// Gathers the body from a chain of host blocks, whose first block has a different offset and
// capacity from the rest. The loop is bounded by `length`, not by the chain, so blocks linked
// after the last needed one are never looked at. A length of 0 gives an empty body without
// touching card RAM.
std::optional<std::vector<uint8_t>> Firmware::readBody(uint16_t chain, size_t length) const {
  using namespace fw::req;
  std::vector<uint8_t> body;
  body.reserve(length);
  uint16_t block = chain;
  uint16_t offset = kBodyFirstOffset;
  size_t room = kBodyFirstCapacity;
  while (body.size() < length) {
    size_t n = std::min(room, length - body.size());
    size_t at = body.size();
    body.resize(at + n);
    ram_.read(uint16_t(block + offset), std::span<uint8_t>(body).subspan(at, n));
    if (body.size() == length) break;
    block = ram_.word(uint16_t(block + kBodyLink));
    if (block == 0) return std::nullopt;  // the chain ends before the body does
    offset = kBodyNextOffset;
    room = kBodyNextCapacity;
  }
  return body;
}

void Firmware::serveData(std::span<const uint8_t> bytes) {
  using namespace fw::req;
  uint16_t chain = wordAt(bytes, kDataBodyChain);
  uint16_t frameLength = wordAt(bytes, kDataFrameLength);
  std::optional<std::vector<uint8_t>> body;
  // The first test keeps the subtraction from going below zero; the second limits how much
  // readBody() gathers.
  if (frameLength >= kFrameOverhead && size_t(frameLength - kFrameOverhead) <= kMaxBody)
    body = readBody(chain, frameLength - kFrameOverhead);
  if (!body) {
    mib_.count(fw::mib::kTxFailures);
    // The confirm names the chain, which tells the host which buffers it is about. Such a request
    // gets no sequence number and no entry in the log.
    postEvent(fw::event::txConfirm(chain, fw::evt::kTxBadRequest));
    return;
  }
  SentFrame frame;
  // A full log gives its oldest frame's room to the newest.
  if (!sent_.empty() && sent_.size() >= config_.logLimit) {
    frame.body = std::move(sent_.front().body);
    sent_.pop_front();
  }
  frame.time = world().now();
  frame.chain = chain;
  frame.frameLength = frameLength;
  frame.destination = addressAt(bytes, kDataDestination);
  frame.source = addressAt(bytes, kDataSource);
  frame.body.assign(body->begin(), body->end());
  frame.sequence = nextSequence_++;
  // Copied out now, because the frame may be moved into the log below.
  uint64_t sequence = frame.sequence;
  fw::MacAddress destination = frame.destination, source = frame.source;
  if (config_.logLimit > 0) sent_.push_back(std::move(frame));
  if (config_.faults.failTransmissions) {
    Micros airTime = fw::dataAirTime(body->size(), isGroup(destination));
    // The MAC is bypassed: after the frame's air time it is confirmed as unacknowledged with 7
    // retries.
    timers_.after(airTime, [this, sequence, chain] {
      completeTransmission(sequence, chain, fw::TxConfirmation{fw::evt::kTxNoAck, 7});
    });
    return;
  }
  // The sequence (a count of frames, far below 2^48) and the chain in one
  // word: a closure of two words stays inside its std::function, which the
  // MAC copies, with no allocation for either.
  uint64_t key = sequence << 16 | chain;
  mac_->transmit(fw::TxFrame{chain, destination, source, std::move(*body)},
                 [this, key](fw::TxConfirmation result) {
                   // Sequence 3 with chain 0x8100 makes the key 0x38100; the shift gives back 3
                   // and the cast 0x8100.
                   completeTransmission(key >> 16, uint16_t(key), result);
                 });
}

void Firmware::completeTransmission(uint64_t sequence, uint16_t chain, fw::TxConfirmation result) {
  // A confirmation that arrives after a stop is dropped here.
  if (!running()) return;
  auto it = std::find_if(sent_.rbegin(), sent_.rend(),
                         [sequence](const SentFrame& f) { return f.sequence == sequence; });
  // The record may be gone, pushed out by newer frames, cleared or never logged; the host gets its
  // confirm all the same.
  if (it != sent_.rend()) {
    it->confirmed = true;
    it->status = result.status;
  }
  mib_.count(result.status == fw::evt::kTxSent ? fw::mib::kTxFrames : fw::mib::kTxFailures);
  if (result.retries) mib_.count(fw::mib::kTxRetries, result.retries);
  postEvent(fw::event::txConfirm(chain, result.status, result.retries));
}

// ---- events ------------------------------------------------------------------------------------

void Firmware::postEvent(fw::EventBlock block) {
  if (!running()) return;
  events_.enqueue(std::move(block));
  flushEvents();
}

// False means the frame was not taken. An oversized body or a full backlog also counts as dropped,
// while a frame arriving when the firmware is not running is not counted. The limit applies to
// frames still waiting for a ring entry, not to those already posted.
bool Firmware::deliverFrame(const fw::ReceivedFrame& frame) {
  if (!running()) return false;
  if (frame.body.size() > fw::rxblock::kMaxBody ||
      events_.waitingFrames() >= config_.maxWaitingFrames) {
    mib_.count(fw::mib::kRxDropped);
    return false;
  }
  mib_.count(fw::mib::kRxFrames);
  events_.enqueue(frame);
  flushEvents();
  return true;
}

bool Firmware::injectEvent(fw::EventBlock block) {
  if (!running()) return false;
  postEvent(std::move(block));
  return true;
}

bool Firmware::injectReceive(const fw::MacAddress& destination, const fw::MacAddress& source,
                             std::span<const uint8_t> body, uint8_t rxInfo) {
  fw::ReceivedFrame frame;
  frame.destination = destination;
  frame.source = source;
  frame.body.assign(body.begin(), body.end());
  frame.rxInfo = rxInfo;
  // A data frame with neither DS bit: addresses 1 and 2 are the stations.
  frame.header[0] = 0x08;
  std::copy(destination.begin(), destination.end(), frame.header.begin() + 4);
  std::copy(source.begin(), source.end(), frame.header.begin() + 10);
  return injectReceive(frame);
}

bool Firmware::injectReceive(const fw::ReceivedFrame& frame) { return deliverFrame(frame); }

void Firmware::clearLogs() {
  requestLog_.clear();
  sent_.clear();
}

}  // namespace orvanwl

// The actions of a card events input, in the order the target numbers them.
// The target reads them and the corpus generator writes them: one list, so
// that a new action cannot shift the seeds' meaning in one of the two only.
#pragma once

#include <cstdint>

namespace orvanwl::fuzz::card_events {

enum Action : uint8_t {
  kScanDescription,
  kScanComplete,
  kJoinConfirm,
  kAuthenticateConfirm,
  kAssociateConfirm,
  kStartConfirm,
  kResyncConfirm,
  kDisconnect,
  kSiteConfirm,
  kMibConfirm,
  kTxConfirm,
  kReceive,
  kReceiveChain,
  kRawEvent,
  kBssChain,
  kUtility,
  kSend,
  kRun,
  kAddAdapter,
  kFault,
  kHalt,
  kSendChain,
  kTransferShape,
  kFlashUpdate,
  kLastAction = kFlashUpdate,
};

}  // namespace orvanwl::fuzz::card_events

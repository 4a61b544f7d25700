// Events the card posts on the event queue: the common head, the event
// types, and the layouts of the transmit confirm, the management confirms,
// the BSS description they carry, and the receive indication with its
// receive blocks. Offsets count from the start of the event block.
#pragma once

#include <cstdint>

// The event type's offset (WLA_EVENT_TYPE_OFFSET), the MIB confirm's type and
// layout are shared with the MIB requests.
#include "card/request_layout.h"

// Event types.
constexpr uint8_t WLA_EVENT_DISCONNECT_0 = 0;
constexpr uint8_t WLA_EVENT_TX_CONFIRM = 1;
constexpr uint8_t WLA_EVENT_RX_INDICATION = 2;
constexpr uint8_t WLA_EVENT_ASSOCIATE_CONFIRM = 3;
constexpr uint8_t WLA_EVENT_AUTHENTICATE_CONFIRM = 5;
constexpr uint8_t WLA_EVENT_DISCONNECT_8 = 8;
constexpr uint8_t WLA_EVENT_DISCONNECT_10 = 10;
constexpr uint8_t WLA_EVENT_JOIN_CONFIRM = 12;
constexpr uint8_t WLA_EVENT_SCAN_CONFIRM = 16;
constexpr uint8_t WLA_EVENT_START_CONFIRM = 18;
constexpr uint8_t WLA_EVENT_RESYNC_CONFIRM = 19;
constexpr uint8_t WLA_EVENT_SITE_CONFIRM = 20;

// ---- event drain -----------------------------------------------------------------------
// Passes one drain makes at most (each takes one event and reclaims one request).
constexpr uint32_t WLA_DRAIN_MAX_PASSES = 500;

// ---- transmit confirm (type 1) -----------------------------------------------------------
constexpr uint32_t WLA_TX_CONFIRM_LENGTH = 10;
constexpr uint32_t WLA_TX_CONFIRM_CHAIN = 4;   // 2 bytes: body chain of the frame
constexpr uint32_t WLA_TX_CONFIRM_STATUS = 6;  // 1 byte: 0 = sent

// ---- management confirms -------------------------------------------------------------------
constexpr uint32_t WLA_SHORT_CONFIRM_LENGTH = 6;  // associate, join, start
constexpr uint32_t WLA_SHORT_CONFIRM_RESULT = 4;  // 2 bytes, 0 = success
constexpr uint32_t WLA_AUTH_CONFIRM_LENGTH = 14;
constexpr uint32_t WLA_AUTH_CONFIRM_RESULT = 6;  // 2 bytes
constexpr uint32_t WLA_SCAN_CONFIRM_LENGTH = 96;
constexpr uint32_t WLA_SCAN_CONFIRM_RESULT = 4;      // 2 bytes
constexpr uint16_t WLA_SCAN_RESULT_DESCRIPTION = 0;  // one BSS description follows
constexpr uint16_t WLA_SCAN_RESULT_COMPLETE = 2;     // the scan is over
constexpr uint32_t WLA_SITE_CONFIRM_LENGTH = 108;
constexpr uint32_t WLA_SITE_CONFIRM_RESULT = 4;  // 2 bytes
constexpr uint32_t WLA_SITE_CONFIRM_REPORT = 6;  // 101 bytes

// BSS description: bytes 22 to 94 of a scan confirm, kept at the same offsets
// in the 96-byte candidate and site records.
constexpr uint32_t WLA_BSS_DESCRIPTION = 22;
constexpr uint32_t WLA_BSS_DESCRIPTION_LENGTH = 73;
constexpr uint32_t WLA_BSS_CAPABILITY = 26;  // 2 bytes
constexpr uint16_t WLA_CAPABILITY_ESS = 0x0001;
constexpr uint16_t WLA_CAPABILITY_IBSS = 0x0002;
constexpr uint32_t WLA_BSS_BSSID = 29;         // 6 bytes
constexpr uint32_t WLA_BSS_SSID_ELEMENT = 35;  // id, length, up to 32 bytes
constexpr uint32_t WLA_BSS_SSID_LENGTH = 36;
constexpr uint32_t WLA_BSS_SSID = 37;
constexpr uint32_t WLA_BSS_CHANNEL = 71;

// ---- receive indication (type 2) ----------------------------------------------------------
constexpr uint32_t WLA_RX_EVENT_LENGTH = 24;
constexpr uint32_t WLA_RX_EVENT_FRAME = 4;         // 2 bytes: first receive block
constexpr uint32_t WLA_RX_EVENT_LENGTH_FIELD = 6;  // 2 bytes: body length + 28
constexpr uint32_t WLA_RX_EVENT_DESTINATION = 11;  // 6 bytes
constexpr uint32_t WLA_RX_EVENT_SOURCE = 17;       // 6 bytes
// Added by the card to the body length of a received frame (and by the host
// to that of a frame to send).
constexpr uint16_t WLA_FRAME_LENGTH_BIAS = 28;

// Receive block (256 bytes, the card's).
constexpr uint16_t WLA_RX_BLOCK_LINK = 2;       // 2 bytes
constexpr uint16_t WLA_RX_BLOCK_INFO_BYTE = 7;  // first block only
constexpr uint32_t WLA_RX_FIRST_BODY = 46;      // body position of the first byte
constexpr uint32_t WLA_RX_NEXT_BODY = 5;        // body offset in every further block
constexpr uint32_t WLA_RX_NEXT_BODY_LENGTH = 251;

// Body positions where the data of each receive form starts.
constexpr uint32_t WLA_RX_SNAP_START = 52;    // after the 6-byte SNAP header
constexpr uint32_t WLA_RX_LENGTH_START = 46;  // the whole body
constexpr uint32_t WLA_RX_RAW_START = 58;     // after the embedded addresses
// Host header bytes built before the copied data.
constexpr uint32_t WLA_RX_HEADER_WITH_TYPE = 12;    // type bytes come with the data
constexpr uint32_t WLA_RX_HEADER_WITH_LENGTH = 14;  // length form: built here
// Bytes a frame's body must hold for each form (the overhead of the form).
constexpr uint32_t WLA_RX_SNAP_OVERHEAD = 34;
constexpr uint32_t WLA_RX_LENGTH_OVERHEAD = 28;
constexpr uint32_t WLA_RX_RAW_OVERHEAD = 40;
// The lookahead copy takes this many bytes beyond the lookahead.
constexpr uint32_t WLA_RX_LOOKAHEAD_EXTRA = 6;

// Indication sizes.
constexpr uint32_t WLA_ETHERNET_HEADER = 14;
constexpr uint32_t WLA_SHORT_FRAME_LIMIT = 64;  // below: reported as 50 data bytes
constexpr uint32_t WLA_SHORT_FRAME_DATA = 50;

// Data starts (body positions) for transfer data, per form: the type bytes
// of the SNAP and raw forms are part of the header, not data.
constexpr uint32_t WLA_XFER_SNAP_START = 54;
constexpr uint32_t WLA_XFER_LENGTH_START = 46;
constexpr uint32_t WLA_XFER_RAW_START = 60;
constexpr uint32_t WLA_XFER_TYPE_BYTES = 2;

// Type bytes of the frames that take the first block's info byte.
constexpr uint8_t WLA_INFO_TYPE_HIGH = 0x38;
constexpr uint8_t WLA_INFO_TYPE_AT_15 = 0x38;
constexpr uint8_t WLA_INFO_TYPE_AT_14 = 0x39;

// ---- connection handling -------------------------------------------------------------------
// Calls of a follow-up request before it is given up.
constexpr uint32_t WLA_FOLLOW_UP_TRIES = 3000;
constexpr uint16_t WLA_SCAN_TIME = 100;
// Fruitless candidate lists after which a network of the adapter's own is started.
constexpr uint16_t WLA_SCANS_BEFORE_START = 8;
constexpr uint8_t WLA_UTILITY_SCAN = 0x28;
constexpr uint8_t WLA_UTILITY_SITE = 0x2D;

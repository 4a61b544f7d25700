// Frames to send: the LLC conversion's byte values, the data request block
// and the body chain it names.
#pragma once

#include <cstdint>

// ---- Ethernet header -----------------------------------------------------------------
constexpr uint32_t WLA_ETH_ADDRESSES = 12;  // destination and source
constexpr uint32_t WLA_ETH_TYPE = 12;       // 2 bytes, big-endian
constexpr uint32_t WLA_ETH_HEADER = 14;
// Type-or-length values up to this one are 802.3 lengths.
constexpr uint16_t WLA_ETH_MAX_LENGTH_FIELD = 1500;

// ---- LLC conversion -------------------------------------------------------------------------
// LLCType values: 0 converts only for a peer's network, 2 never converts,
// every other value always converts.
constexpr uint8_t WLA_LLC_TYPE_PEER_ONLY = 0;
constexpr uint8_t WLA_LLC_TYPE_RAW = 2;
// BSSID prefixes of the networks that take converted frames under LLCType 0.
constexpr uint8_t WLA_PEER_PREFIX_1[3] = {0x00, 0x60, 0xB3};
constexpr uint8_t WLA_PEER_PREFIX_2[3] = {0x00, 0x60, 0x1D};
// 802.2 header with SNAP (RFC 1042) that precedes the type.
constexpr uint8_t WLA_SNAP_HEADER[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr uint32_t WLA_SNAP_HEADER_LENGTH = 6;

// ---- data request (22 bytes, one block) ---------------------------------------------------
constexpr uint32_t WLA_DATA_REQUEST_LENGTH = 22;
constexpr uint32_t WLA_DATA_REQUEST_CODE = 2;
constexpr uint32_t WLA_DATA_REQUEST_BODY = 4;          // 2 bytes: body chain
constexpr uint32_t WLA_DATA_REQUEST_FRAME_LENGTH = 6;  // 2 bytes: body length + 28
constexpr uint32_t WLA_DATA_REQUEST_DESTINATION = 10;  // 6 bytes
constexpr uint32_t WLA_DATA_REQUEST_SOURCE = 16;       // 6 bytes
constexpr uint8_t WLA_DATA_REQUEST_TRANSMIT = 0x2B;
constexpr uint32_t WLA_FRAME_LENGTH_ADD = 28;

// ---- body chain ---------------------------------------------------------------------------------
constexpr uint16_t WLA_BODY_FIRST_OFFSET = 52;  // body start in the first block
constexpr uint32_t WLA_BODY_FIRST_ROOM = 204;
constexpr uint16_t WLA_BODY_NEXT_OFFSET = 2;  // body start in every further block
constexpr uint32_t WLA_BODY_NEXT_ROOM = 254;
// Bytes asked of the pool beyond the length of the frame: a packet, or a
// frame being relayed.
constexpr uint32_t WLA_BODY_CHAIN_EXTRA_SEND = 66;
constexpr uint32_t WLA_BODY_CHAIN_EXTRA_RELAY = 54;
// The largest packet whose chain and frame length fit the card's 16-bit
// fields; a longer one is completed without being sent.
constexpr uint32_t WLA_MAX_PACKET_LENGTH = 0xFFFF - WLA_BODY_CHAIN_EXTRA_SEND;

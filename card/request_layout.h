// Request blocks the host writes into buffer blocks (head, codes, the MIB
// requests and the management requests) and the MIB confirm the card answers.
// All multi-byte values are little-endian.
#pragma once

#include <cstdint>

// ---- request head ------------------------------------------------------------------
constexpr uint32_t WLA_REQ_LINK = 0;      // 2 bytes, always 0
constexpr uint32_t WLA_REQ_CODE = 2;      // 1 byte
constexpr uint32_t WLA_REQ_BSS_TYPE = 3;  // 1 byte: start and scan; 0 otherwise
constexpr uint32_t WLA_REQ_PARAMETERS = 4;
// The largest request block; every one fits a single buffer block.
constexpr uint32_t WLA_REQ_MAX_LENGTH = 256;

// Request codes.
constexpr uint8_t WLA_REQ_ASSOCIATE = 0x20;
constexpr uint8_t WLA_REQ_AUTHENTICATE = 0x21;
constexpr uint8_t WLA_REQ_DEAUTHENTICATE = 0x22;
constexpr uint8_t WLA_REQ_MIB_GET = 0x24;
constexpr uint8_t WLA_REQ_JOIN = 0x25;
constexpr uint8_t WLA_REQ_SCAN = 0x28;
constexpr uint8_t WLA_REQ_MIB_SET = 0x29;
constexpr uint8_t WLA_REQ_START = 0x2A;
constexpr uint8_t WLA_REQ_TRANSMIT = 0x2B;
constexpr uint8_t WLA_REQ_RESYNC = 0x2C;
constexpr uint8_t WLA_REQ_SITE = 0x2D;

// BssType byte.
constexpr uint8_t WLA_BSS_TYPE_INFRASTRUCTURE = 0;
constexpr uint8_t WLA_BSS_TYPE_INDEPENDENT = 1;

// ---- MIB requests -------------------------------------------------------------------
constexpr uint32_t WLA_MIB_GET_LENGTH = 6;
constexpr uint32_t WLA_MIB_SET_LENGTH = 8;
constexpr uint32_t WLA_MIB_REQ_ID = 4;     // 2 bytes
constexpr uint32_t WLA_MIB_REQ_VALUE = 6;  // 2 bytes (set only)
constexpr uint32_t WLA_MIB_SET_VALUE_MAX = 2;

// ---- MIB confirm (event type 11) -------------------------------------------------------
constexpr uint32_t WLA_MIB_CONFIRM_LENGTH = 108;
constexpr uint32_t WLA_MIB_CONFIRM_STATUS = 4;  // 2 bytes, 0 = success
constexpr uint32_t WLA_MIB_CONFIRM_ID = 6;      // 2 bytes
constexpr uint32_t WLA_MIB_CONFIRM_VALUE = 8;
constexpr uint8_t WLA_EVENT_TYPE_OFFSET = 2;
constexpr uint8_t WLA_EVENT_MIB_CONFIRM = 0x0B;

// MIB identifiers the driver knows.
constexpr uint16_t WLA_MIB_STATION_ADDRESS = 0x13;  // 6 bytes
constexpr uint16_t WLA_MIB_RTS_THRESHOLD = 0x15;    // 2 bytes
constexpr uint16_t WLA_MIB_COUNTER_FIRST = 0x1D;    // 0x1D..0x28: 4 bytes each
constexpr uint16_t WLA_MIB_COUNTER_LAST = 0x28;
constexpr uint16_t WLA_MIB_REG_DOMAIN = 0x2B;       // 1 byte
constexpr uint16_t WLA_MIB_DEFAULT_CHANNEL = 0x59;  // 1 byte
constexpr uint16_t WLA_MIB_SSID_ELEMENT = 0x5A;     // 34 bytes
constexpr uint16_t WLA_MIB_NETWORK_TYPE = 0x5C;     // 1 byte

// ---- management requests ---------------------------------------------------------------
constexpr uint32_t WLA_START_LENGTH = 82;
constexpr uint32_t WLA_START_BEACON_PERIOD = 4;
constexpr uint32_t WLA_START_DTIM_PERIOD = 6;
constexpr uint32_t WLA_START_FIELD_8 = 8;        // 2 bytes, sent as given
constexpr uint32_t WLA_START_FIELD_10 = 10;      // 2 bytes, sent as given
constexpr uint32_t WLA_START_SSID_ELEMENT = 12;  // 34 bytes
constexpr uint32_t WLA_START_RATES_1 = 46;       // 10 bytes
constexpr uint32_t WLA_START_RATES_2 = 56;       // 10 bytes
constexpr uint32_t WLA_START_DS_ELEMENT = 74;    // 3 bytes
constexpr uint32_t WLA_START_CHANNEL = 76;
constexpr uint32_t WLA_START_IBSS_ELEMENT = 77;  // 4 bytes
constexpr uint32_t WLA_START_ATIM_WINDOW = 79;   // 2 bytes
constexpr uint32_t WLA_RATES_ELEMENT_LENGTH = 10;
constexpr uint16_t WLA_BEACON_PERIOD_SHORT = 100;
constexpr uint16_t WLA_BEACON_PERIOD_LONG = 400;
constexpr uint16_t WLA_DTIM_PERIOD = 1;
constexpr uint16_t WLA_START_FIELD_8_VALUE = 8;
constexpr uint16_t WLA_START_FIELD_10_VALUE = 2;
constexpr uint16_t WLA_ATIM_WINDOW_MIN = 10;

// Information elements.
constexpr uint8_t WLA_ELEMENT_SSID = 0;
constexpr uint8_t WLA_ELEMENT_RATES = 1;
constexpr uint8_t WLA_ELEMENT_DS = 3;
constexpr uint8_t WLA_ELEMENT_IBSS = 6;
constexpr uint8_t WLA_DS_ELEMENT_LENGTH = 1;
constexpr uint8_t WLA_IBSS_ELEMENT_LENGTH = 2;

constexpr uint32_t WLA_SCAN_LENGTH = 66;
constexpr uint32_t WLA_SCAN_FIELD_4 = 4;  // 2 bytes, sent as given
constexpr uint32_t WLA_SCAN_TIME_1 = 6;
constexpr uint32_t WLA_SCAN_TIME_2 = 8;
constexpr uint32_t WLA_SCAN_SSID_ELEMENT = 30;
constexpr uint32_t WLA_SCAN_LAST = 64;  // 2 bytes: 0
constexpr uint16_t WLA_SCAN_FIELD_4_VALUE = 16;

constexpr uint32_t WLA_JOIN_LENGTH = 108;
constexpr uint32_t WLA_JOIN_FIELD_16 = 16;  // 2 bytes, sent as given
constexpr uint16_t WLA_JOIN_FIELD_16_VALUE = 10;
constexpr uint32_t WLA_JOIN_DESCRIPTION = 36;       // 72 bytes
constexpr uint32_t WLA_JOIN_CAPABILITY = 40;        // 2 bytes
constexpr uint32_t WLA_JOIN_ATIM_WINDOW = 96;       // 2 bytes
constexpr uint32_t WLA_CANDIDATE_DESCRIPTION = 22;  // in the 96-byte candidate record
constexpr uint32_t WLA_JOIN_DESCRIPTION_LENGTH = 72;

constexpr uint32_t WLA_AUTHENTICATE_LENGTH = 14;
constexpr uint32_t WLA_AUTHENTICATE_ALGORITHM = 4;
constexpr uint32_t WLA_AUTHENTICATE_TIMEOUT = 6;
constexpr uint32_t WLA_AUTHENTICATE_PEER = 8;

constexpr uint32_t WLA_ASSOCIATE_LENGTH = 16;
constexpr uint32_t WLA_ASSOCIATE_TIMEOUT = 4;
constexpr uint32_t WLA_ASSOCIATE_CAPABILITY = 6;
constexpr uint32_t WLA_ASSOCIATE_LISTEN_INTERVAL = 8;
constexpr uint32_t WLA_ASSOCIATE_PEER = 10;

constexpr uint32_t WLA_DEAUTHENTICATE_LENGTH = 12;
constexpr uint32_t WLA_DEAUTHENTICATE_REASON = 4;
constexpr uint32_t WLA_DEAUTHENTICATE_PEER = 6;

constexpr uint32_t WLA_HEAD_ONLY_LENGTH = 4;  // resync and site

constexpr uint16_t WLA_FAILURE_TIMEOUT = 1000;
constexpr uint16_t WLA_LISTEN_INTERVAL = 5;
constexpr uint16_t WLA_AUTH_OPEN_SYSTEM = 0;
constexpr uint16_t WLA_DEAUTH_REASON_LEAVING = 8;

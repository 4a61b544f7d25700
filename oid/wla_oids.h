// Object identifiers the adapter answers, the packet-filter bits, and the
// byte layouts of the adapter's own information requests.
//
// Plain constants only, so that a configuration utility can include this
// header as well as the driver.
#pragma once

#include <cstdint>

// ---- General characteristics ------------------------------------------------
constexpr uint32_t OID_GEN_SUPPORTED_LIST = 0x00010101;
constexpr uint32_t OID_GEN_HARDWARE_STATUS = 0x00010102;
constexpr uint32_t OID_GEN_MEDIA_SUPPORTED = 0x00010103;
constexpr uint32_t OID_GEN_MEDIA_IN_USE = 0x00010104;
constexpr uint32_t OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
constexpr uint32_t OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
constexpr uint32_t OID_GEN_LINK_SPEED = 0x00010107;
constexpr uint32_t OID_GEN_TRANSMIT_BUFFER_SPACE = 0x00010108;
constexpr uint32_t OID_GEN_RECEIVE_BUFFER_SPACE = 0x00010109;
constexpr uint32_t OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A;
constexpr uint32_t OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B;
constexpr uint32_t OID_GEN_VENDOR_ID = 0x0001010C;
constexpr uint32_t OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
constexpr uint32_t OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
constexpr uint32_t OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
constexpr uint32_t OID_GEN_DRIVER_VERSION = 0x00010110;
constexpr uint32_t OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
constexpr uint32_t OID_GEN_PROTOCOL_OPTIONS = 0x00010112;
constexpr uint32_t OID_GEN_MAC_OPTIONS = 0x00010113;

// ---- General statistics -------------------------------------------------------
constexpr uint32_t OID_GEN_XMIT_OK = 0x00020101;
constexpr uint32_t OID_GEN_RCV_OK = 0x00020102;
constexpr uint32_t OID_GEN_XMIT_ERROR = 0x00020103;
constexpr uint32_t OID_GEN_RCV_ERROR = 0x00020104;
constexpr uint32_t OID_GEN_RCV_NO_BUFFER = 0x00020105;

// ---- The adapter's own requests ---------------------------------------------
// Their numbering skips the hexadecimal digits A to F.
constexpr uint32_t OID_WLA_SCAN = 0x00020106;
constexpr uint32_t OID_WLA_SITE_REPORT = 0x00020107;
constexpr uint32_t OID_WLA_RESET = 0x00020108;
constexpr uint32_t OID_WLA_FLASH_ID = 0x00020109;
constexpr uint32_t OID_WLA_FLASH_WRITE = 0x00020110;
constexpr uint32_t OID_WLA_RESERVED_20111 = 0x00020111;
constexpr uint32_t OID_WLA_RESERVED_20112 = 0x00020112;
constexpr uint32_t OID_WLA_RESERVED_20113 = 0x00020113;
constexpr uint32_t OID_WLA_CHANNEL = 0x00020114;
constexpr uint32_t OID_WLA_REG_DOMAIN = 0x00020115;
constexpr uint32_t OID_WLA_RELAY_MODE = 0x00020116;
constexpr uint32_t OID_WLA_BSSID = 0x01020208;
constexpr uint32_t OID_WLA_SSID = 0x01020209;
constexpr uint32_t OID_WLA_GET_CONFIGURATION = 0x00030101;
constexpr uint32_t OID_WLA_SET_CONFIGURATION = 0x00030102;
constexpr uint32_t OID_WLA_RESERVED_30103 = 0x00030103;
constexpr uint32_t OID_WLA_RESERVED_30104 = 0x00030104;
constexpr uint32_t OID_WLA_BSS_TABLE = 0x00030105;

// MIB values the card reported: OID 0x010202NN, NN read as the decimal numbers
// 10 to 21, answers the value of MIB attribute NN + 19 (0x1D to 0x28).
constexpr uint32_t OID_WLA_MIB_1D = 0x01020210;
constexpr uint32_t OID_WLA_MIB_1E = 0x01020211;
constexpr uint32_t OID_WLA_MIB_1F = 0x01020212;
constexpr uint32_t OID_WLA_MIB_20 = 0x01020213;
constexpr uint32_t OID_WLA_MIB_21 = 0x01020214;
constexpr uint32_t OID_WLA_MIB_22 = 0x01020215;
constexpr uint32_t OID_WLA_MIB_23 = 0x01020216;
constexpr uint32_t OID_WLA_MIB_24 = 0x01020217;
constexpr uint32_t OID_WLA_MIB_25 = 0x01020218;
constexpr uint32_t OID_WLA_MIB_26 = 0x01020219;
constexpr uint32_t OID_WLA_MIB_27 = 0x01020220;
constexpr uint32_t OID_WLA_MIB_28 = 0x01020221;

// ---- Ethernet ---------------------------------------------------------------
constexpr uint32_t OID_802_3_PERMANENT_ADDRESS = 0x01010101;
constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr uint32_t OID_802_3_MULTICAST_LIST = 0x01010103;
constexpr uint32_t OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;
constexpr uint32_t OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101;
constexpr uint32_t OID_802_3_XMIT_ONE_COLLISION = 0x01020102;
constexpr uint32_t OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103;

// ---- Packet filter bits ---------------------------------------------------------
constexpr uint32_t NDIS_PACKET_TYPE_DIRECTED = 0x0001;
constexpr uint32_t NDIS_PACKET_TYPE_MULTICAST = 0x0002;
constexpr uint32_t NDIS_PACKET_TYPE_ALL_MULTICAST = 0x0004;
constexpr uint32_t NDIS_PACKET_TYPE_BROADCAST = 0x0008;
constexpr uint32_t NDIS_PACKET_TYPE_SOURCE_ROUTING = 0x0010;
constexpr uint32_t NDIS_PACKET_TYPE_PROMISCUOUS = 0x0020;
constexpr uint32_t NDIS_PACKET_TYPE_SMT = 0x0040;
constexpr uint32_t NDIS_PACKET_TYPE_ALL_LOCAL = 0x0080;
constexpr uint32_t NDIS_PACKET_TYPE_GROUP = 0x1000;
constexpr uint32_t NDIS_PACKET_TYPE_ALL_FUNCTIONAL = 0x2000;
constexpr uint32_t NDIS_PACKET_TYPE_FUNCTIONAL = 0x4000;
constexpr uint32_t NDIS_PACKET_TYPE_MAC_FRAME = 0x8000;
// Filter bits the adapter refuses (only the low 16 bits of a filter are tested).
constexpr uint32_t WLA_UNSUPPORTED_PACKET_TYPES =
    NDIS_PACKET_TYPE_SOURCE_ROUTING | NDIS_PACKET_TYPE_SMT | NDIS_PACKET_TYPE_GROUP |
    NDIS_PACKET_TYPE_ALL_FUNCTIONAL | NDIS_PACKET_TYPE_FUNCTIONAL | NDIS_PACKET_TYPE_MAC_FRAME;

// ---- MAC options ----------------------------------------------------------------
constexpr uint32_t NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA = 0x0001;
constexpr uint32_t NDIS_MAC_OPTION_RECEIVE_SERIALIZED = 0x0002;
constexpr uint32_t NDIS_MAC_OPTION_TRANSFERS_NOT_PEND = 0x0004;
constexpr uint32_t NDIS_MAC_OPTION_NO_LOOPBACK = 0x0008;

// ---- Characteristics the adapter answers ------------------------------------
constexpr uint32_t WLA_MAXIMUM_LOOKAHEAD = 240;  // also the largest lookahead accepted
constexpr uint32_t WLA_MAXIMUM_FRAME_SIZE = 1500;
constexpr uint32_t WLA_MAXIMUM_TOTAL_SIZE = 1514;
constexpr uint32_t WLA_LINK_SPEED = 20000;  // units of 100 bit/s: 2 Mbit/s
constexpr uint32_t WLA_TRANSMIT_BUFFER_SPACE = 6144;
constexpr uint32_t WLA_RECEIVE_BUFFER_SPACE = 8192;
constexpr uint32_t WLA_BLOCK_SIZE = 256;         // transmit and receive block size
constexpr uint16_t WLA_DRIVER_VERSION = 0x0300;  // NDIS 3.0, answered in 2 bytes
constexpr uint32_t WLA_MULTICAST_ADDRESS_SIZE = 6;

// ---- The table of announced OIDs ---------------------------------------------
constexpr uint32_t WLA_SUPPORTED_OID_COUNT = 58;

// ---- ConfigurationRecord (OID_WLA_GET_CONFIGURATION / _SET_CONFIGURATION) ----
// Values are little-endian.
constexpr uint32_t WLA_CONFIG_RECORD_SIZE = 48;
constexpr uint32_t WLA_CONFIG_DEFAULT_CHANNEL = 4;  // 1 byte
constexpr uint32_t WLA_CONFIG_NETWORK_TYPE = 5;     // 1 byte
constexpr uint32_t WLA_CONFIG_LLC_TYPE = 6;         // 1 byte, answered only
constexpr uint32_t WLA_CONFIG_SSID_ELEMENT_ID = 7;  // 1 byte
constexpr uint32_t WLA_CONFIG_SSID_LENGTH = 8;      // 1 byte, at most 32
constexpr uint32_t WLA_CONFIG_SSID = 9;             // 32 bytes
constexpr uint32_t WLA_CONFIG_SSID_SIZE = 32;
constexpr uint32_t WLA_CONFIG_FIRMWARE_REVISION = 42;  // 2 bytes, answered only
constexpr uint32_t WLA_CONFIG_RTS_THRESHOLD = 44;      // 2 bytes
// A set request must reach the end of the RTS threshold.
constexpr uint32_t WLA_CONFIG_SET_LENGTH = 46;

// ---- OID_WLA_SCAN set: the scan time -----------------------------------------
constexpr uint32_t WLA_SCAN_REQUEST_LENGTH = 2;  // 16-bit scan time

// ---- OID_WLA_SCAN answer: site table records --------------------------------
constexpr uint32_t WLA_SITE_RECORD_SIZE = 96;
constexpr uint32_t WLA_SITE_RECORD_DESCRIPTION = 22;  // the 73-byte BSS description

// ---- OID_WLA_BSS_TABLE answer -----------------------------------------------------
// 2-byte count, 2 unused bytes, then count entries of 16 bytes.
constexpr uint32_t WLA_BSS_ANSWER_HEAD_SIZE = 4;
constexpr uint32_t WLA_BSS_ANSWER_ENTRY_SIZE = 16;

// ---- OID_WLA_FLASH_WRITE request --------------------------------------------------
constexpr uint32_t WLA_FLASH_REQUEST_ADDRESS = 0;  // 4 bytes: flash start address
constexpr uint32_t WLA_FLASH_REQUEST_COUNT = 4;    // 4 bytes: byte count N
constexpr uint32_t WLA_FLASH_REQUEST_DATA = 8;     // N bytes
constexpr uint32_t WLA_FLASH_REQUEST_HEAD_SIZE = 8;

// The table the driver answers to OID_GEN_SUPPORTED_LIST.
extern const uint32_t WLASupportedOids[WLA_SUPPORTED_OID_COUNT];

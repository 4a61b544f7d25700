// Values of the adapter lifecycle: configuration defaults, the PCI identity
// searched, the attribute-memory check, and the values written to the error
// log to name each failure site.
#pragma once

#include <cstdint>

// ---- error-log values (the one value after the error code) --------------------
constexpr uint32_t WLA_ERR_SITE_BUS_TYPE = 0x05;
constexpr uint32_t WLA_ERR_SITE_PORT_LENGTH = 0x06;
constexpr uint32_t WLA_ERR_SITE_ATTRIBUTE_OTHER = 0x08;
constexpr uint32_t WLA_ERR_SITE_OPTION_REGISTER = 0x09;
constexpr uint32_t WLA_ERR_SITE_INIT_RESTART = 0x0A;
constexpr uint32_t WLA_ERR_SITE_INIT_FIRST_REQUEST = 0x0B;
constexpr uint32_t WLA_ERR_SITE_FULL_RESET = 0x0C;
constexpr uint32_t WLA_ERR_SITE_ADDRESS = 0x0D;
constexpr uint32_t WLA_ERR_SITE_RESET_RESTART = 0x0E;
constexpr uint32_t WLA_ERR_SITE_RESET_FIRST_REQUEST = 0x0F;
constexpr uint32_t WLA_ERR_SITE_RECORD = 0x10;
constexpr uint32_t WLA_ERR_SITE_OPEN_CONFIG = 0x11;
constexpr uint32_t WLA_ERR_SITE_PCI_SEARCH = 0x12;
constexpr uint32_t WLA_ERR_SITE_ATTRIBUTE_EMPTY = 0x14;
constexpr uint32_t WLA_ERR_SITE_RESOURCES = 0x15;       // self-enumerating
constexpr uint32_t WLA_ERR_SITE_RESOURCES_LIST = 0x16;  // resource-list

// ---- configuration ------------------------------------------------------------------
constexpr uint32_t WLA_DEFAULT_NETWORK_TYPE = 0;
constexpr uint32_t WLA_DEFAULT_CHANNEL = 3;
constexpr uint32_t WLA_DEFAULT_LLC_TYPE = 1;
constexpr uint32_t WLA_DEFAULT_RTS_THRESHOLD = 2300;
constexpr uint32_t WLA_MULTICAST_LIST_MAX = 8;
constexpr uint32_t WLA_LOOKAHEAD = 240;
constexpr uint32_t WLA_LOOKAHEAD_RAW_EXTRA = 6;  // LLCType 0
constexpr uint8_t WLA_NETWORK_TYPE_OWN = 10;     // a network of the card's own, relaying
constexpr uint8_t WLA_NETWORK_TYPE_INDEPENDENT = 1;

// Resource list as NDIS gives it: header and six 16-byte descriptors.
constexpr uint32_t WLA_RESOURCE_BUFFER_SIZE = 104;
constexpr uint32_t WLA_RESOURCE_HEADER_SIZE = 8;
constexpr uint32_t WLA_RESOURCE_COUNT_OFFSET = 4;
constexpr uint32_t WLA_RESOURCE_DESCRIPTOR_SIZE = 16;
constexpr uint32_t WLA_RESOURCE_PORT_LENGTH = 0x40;
constexpr uint32_t WLA_RESOURCE_PORT_LENGTH_SKIPPED = 0x80;

// ---- PCI ---------------------------------------------------------------------------------
constexpr uint16_t WLA_PCI_VENDOR = 0x1638;
constexpr uint16_t WLA_PCI_DEVICE = 0x0200;
constexpr uint32_t WLA_PCI_BUSES = 256;
constexpr uint32_t WLA_PCI_DEVICES = 32;
constexpr uint32_t WLA_PCI_FUNCTIONS = 8;
constexpr uint32_t WLA_PCI_FUNCTION_SHIFT = 5;
constexpr uint32_t WLA_PCI_CONFIG_BUFFER = 256;
constexpr uint32_t WLA_PCI_HEADER_LENGTH = 64;
constexpr uint32_t WLA_PCI_BAR2 = 0x18;
constexpr uint32_t WLA_PCI_BAR3 = 0x1C;
constexpr uint32_t WLA_PCI_INTERRUPT_LINE = 0x3C;
constexpr uint32_t WLA_PCI_IO_SPACE_BIT = 0x01;

// ---- attribute memory (card behind a PCI bridge) -----------------------------------
constexpr uint32_t WLA_ATTRIBUTE_LENGTH = 0x804;
constexpr uint32_t WLA_ATTRIBUTE_CIS_BYTES = 11;  // at even offsets 0, 2, ... 20
constexpr uint32_t WLA_ATTRIBUTE_OPTION_REGISTER = 0x800;
constexpr uint8_t WLA_OPTION_CONFIGURATION_1 = 0x41;  // index 1, level-mode interrupt
constexpr uint8_t WLA_ATTRIBUTE_EMPTY = 0xFF;

// ---- bring-up ------------------------------------------------------------------------------
constexpr uint32_t WLA_START_ATTEMPTS = 5;
constexpr uint32_t WLA_START_STEP_US = 10;
constexpr uint32_t WLA_READY_POLLS = 100;
constexpr uint32_t WLA_READY_POLL_US = 50;
constexpr uint32_t WLA_SETTLE_WAITS = 10000;  // 200 ms
constexpr uint32_t WLA_SETTLE_WAIT_US = 20;
constexpr uint32_t WLA_ADDRESS_POLL_PASSES = 50000;
constexpr uint32_t WLA_FIRST_REQUEST_TRIES = 1000;
constexpr uint16_t WLA_BRING_UP_SCAN_TIME = 100;
constexpr uint32_t WLA_FLASH_MODE_WAIT_US = 22000;
constexpr uint32_t WLA_RESET_WAIT_US = 40000;
constexpr uint32_t WLA_HALT_WAIT_US = 10000;

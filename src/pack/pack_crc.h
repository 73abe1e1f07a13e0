// The CRC-32 the writer stores (header checks and data CRCs): a running value
// without start value or final inversion, as the callers choose them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {
uint32_t PackCrc32(uint32_t crc, const uint8_t* data, size_t size);
}

// Cyclic redundancy checks.
//
// crc16: the reflected CRC-16 of polynomial 0x8005 with no final XOR; started
// from 0x0000 it is CRC-16/ARC, from 0xFFFF CRC-16/MODBUS. A result passed
// as the starting value of a further call continues the computation.
//
// crc32: the CRC-32 of ISO 3309 / ITU-T V.42 (zlib's and PNG's). The form
// with a previous result continues it: crc32(crc32(a, n), b, m) is the CRC-32
// of a followed by b, and a previous result of 0 starts afresh.
//
// The functions keep no state and may be called from any thread; a length of
// 0 reads nothing.
#ifndef ZAROROVE_UTILS_CRC_H
#define ZAROROVE_UTILS_CRC_H

#include "Zarorove/Export.h"

#include <cstddef>

namespace Olvex {
namespace Utils {

/// The CRC-16 after `length` bytes of `data`, starting from `value`.
ZAROROVE_API unsigned short crc16(unsigned short value, const unsigned char* data, size_t length);

/// The CRC-32 of `length` bytes of `data`.
ZAROROVE_API unsigned int crc32(const unsigned char* data, size_t length);

/// The CRC-32 of the data that gave `previous`, followed by `length` bytes of
/// `data`.
ZAROROVE_API unsigned int crc32(unsigned int previous, const unsigned char* data, size_t length);

} // namespace Utils
} // namespace Olvex

#endif // ZAROROVE_UTILS_CRC_H

// Internal seam of the CRC source for its tests: the choice of the CRC-32
// method for long runs. Nothing here is exported.
#ifndef ZAROROVE_SRC_UTILS_CRCINTERNAL_H
#define ZAROROVE_SRC_UTILS_CRCINTERNAL_H

namespace Olvex {
namespace Utils {
namespace Detail {

// Selects how CRC-32 handles runs of 64 bytes and more: 1 folding with
// carry-less multiplication (ignored where the processor lacks it), 0 the
// tables alone. Returns the previous choice. Not for use while another
// thread computes a CRC.
int setCrc32Fold(int fold);

} // namespace Detail
} // namespace Utils
} // namespace Olvex

#endif

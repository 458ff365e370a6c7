// Internal seam of the SHA-1 source for its tests: the choice of the block
// transform. Nothing here is exported.
#ifndef ZAROROVE_SRC_UTILS_SHA1INTERNAL_H
#define ZAROROVE_SRC_UTILS_SHA1INTERNAL_H

namespace Olvex {
namespace Utils {
namespace Detail {

// Selects the block transform: 1 the processor's SHA instructions (ignored
// where the processor lacks them), 0 the portable code. Returns the previous
// choice. Not for use while another thread computes a digest.
int setSha1Transform(int kind);

} // namespace Detail
} // namespace Utils
} // namespace Olvex

#endif

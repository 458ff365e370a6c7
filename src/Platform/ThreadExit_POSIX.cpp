#include "Platform/ThreadExit.h"

#include <pthread.h>

namespace Olvex {
namespace Platform {

void exitCurrentThread() { pthread_exit(nullptr); }

} // namespace Platform
} // namespace Olvex

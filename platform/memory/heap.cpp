#include "platform/memory/heap.h"

#include <malloc.h>

namespace platform::memory {

void releaseFreedMemory() {
    ::malloc_trim(0);
}

}  // namespace platform::memory

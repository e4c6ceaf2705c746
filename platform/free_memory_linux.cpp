#include "platform/free_memory.h"

#include <malloc.h>

namespace kestu::platform {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace kestu::platform

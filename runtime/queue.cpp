#include "runtime/queue.h"

#include "runtime/any.h"

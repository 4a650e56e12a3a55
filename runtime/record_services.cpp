#include "runtime/record_services.h"

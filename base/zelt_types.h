// zelt_types.h - the plain types shared by the Zelt family.
#ifndef STRATUS_BASE_ZELT_TYPES_H_
#define STRATUS_BASE_ZELT_TYPES_H_

#include <cstdint>

namespace zelt {

// The family's integer: results, flags, counts and error numbers.
using LONG = int32_t;

}  // namespace zelt

#endif  // STRATUS_BASE_ZELT_TYPES_H_

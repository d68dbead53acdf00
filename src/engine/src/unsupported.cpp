// A weak definition of every function of the interface that fails with "not supported".
// A real (strong) definition in any other source of the engine replaces it at link time, so
// the engine always exports the whole interface.
#include "errors.h"

#include <acs/acs.h>

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define ACS_FN(result, name, params) \
    extern "C" __attribute__((weak)) result name params { return engine::notSupported<result>(#name); }
#include <acs/acs_functions.def>
#define ACS_EXT_FN ACS_FN
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
#undef ACS_FN

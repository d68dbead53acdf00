/* The Atlas C SDK interface: every type and function of the thermal engine.
 * The functions are listed once, in the acs_*.def files, as ACS_FN(result, name, (parameters)),
 * and this engine's own additions in acs_extensions.def as ACS_EXT_FN. */
#ifndef ACS_H
#define ACS_H

#include "acs_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACS_FN(result, name, params) ACS_API result name params;
#include "acs_functions.def"
#undef ACS_FN
#define ACS_EXT_FN(result, name, params) ACS_API result name params;
#include "acs_extensions.def"
#undef ACS_EXT_FN

#ifdef __cplusplus
}
#endif

#endif

/* Compiles the interface header as C99: no C++ may leak into it. */
#include <acs/acs.h>

int acs_header_is_c(void);

int acs_header_is_c(void) {
    ACS_ThermalValue v = {20.0, 0, 1};
    ACS_Error (*get)(void) = ACS_getLastError;
    return get != 0 && v.state == 1;
}

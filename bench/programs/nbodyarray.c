/* C twin of nbodyarray.zelk: in C the bodies of nbodyclass.c already sit in
 * a fixed array of pointers, so both programs share one twin. */
#include "nbodyclass.c"

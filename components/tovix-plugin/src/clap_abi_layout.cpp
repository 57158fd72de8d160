// The ABI declarations checked against the fact sheet, compiled as C++ with the library.
#include "tovix/plugin/clap_abi_layout.h"

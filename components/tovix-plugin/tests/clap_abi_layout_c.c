/* The ABI declarations checked against the fact sheet, compiled as C11. */
#include "tovix/plugin/clap_abi_layout.h"

/* A C translation unit must declare something. */
int tovix_clap_abi_layout_checked_in_c(void) { return (int)sizeof(clap_plugin_t); }

# tovix_clap_bundle(<name> SOURCES <files...> [LINK <targets...>] [TEST_ONLY])
#
# Builds the CLAP bundle <name>.clap: on Linux a shared object whose only exported symbol is
# `clap_entry` (hidden visibility, a linker version script) and which links with no undefined
# symbols. Bundles not marked TEST_ONLY are copied to ~/.clap by `make install-plugins`.
set(TOVIX_CLAP_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/clap_entry.map)

# The functions a steady block runs (bench/block_path_order.sh writes the list), placed next to
# each other in the bundle by the gold linker: a block's code then fills consecutive lines and fits
# the first-level instruction cache, where laid out among the rest of the bundle it did not.
set(TOVIX_BLOCK_PATH_ORDER ${CMAKE_CURRENT_LIST_DIR}/block_path.order)
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" TOVIX_HAVE_GOLD)

function(tovix_clap_bundle name)
  cmake_parse_arguments(B "TEST_ONLY" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} MODULE ${B_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".clap"
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/clap
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${TOVIX_CLAP_VERSION_SCRIPT})
  target_link_libraries(${name} PRIVATE ${B_LINK})
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--version-script=${TOVIX_CLAP_VERSION_SCRIPT})
  if(TOVIX_ORDER_BLOCK_PATH AND TOVIX_HAVE_GOLD)
    target_link_options(${name} PRIVATE -fuse-ld=gold -Wl,--section-ordering-file=${TOVIX_BLOCK_PATH_ORDER})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${TOVIX_BLOCK_PATH_ORDER})
  endif()
  if(NOT B_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY TOVIX_CLAP_BUNDLES ${name})
  endif()
endfunction()

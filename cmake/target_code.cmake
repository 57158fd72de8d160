# The files that hold code for particular vector extensions (functions with target attributes,
# machine builtins, the unit library's vector helpers) compile a second time without optimisation
# in every build, as objects that nothing links. Such code can build only once the optimiser has
# inlined it into a function of the right target; this keeps a debug build from being the first to
# find out. The files are found by what they hold, so a new one is checked as soon as it is written.
set(TOVIX_TARGET_CODE_PATTERN "gnu::target|__attribute__ *\\(\\(target|__builtin_ia32|immintrin\\.h|tovix/units/simd\\.hpp")
file(GLOB_RECURSE tovix_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/components/*.cpp)
list(FILTER tovix_sources INCLUDE REGEX "/src/")
list(FILTER tovix_sources EXCLUDE REGEX "/node_modules/|/tests/")
set(TOVIX_TARGET_CODE_FILES)
set(TOVIX_TARGET_CODE_LIBS)
foreach(source IN LISTS tovix_sources)
  file(STRINGS ${source} hits REGEX "${TOVIX_TARGET_CODE_PATTERN}" LIMIT_COUNT 1)
  if(NOT hits)
    continue()
  endif()
  # The library of the file: the component declared in the nearest folder above it that has one.
  set(declared)
  cmake_path(GET source PARENT_PATH dir)
  while(NOT declared AND dir MATCHES "/components/")
    if(EXISTS ${dir}/CMakeLists.txt)
      file(STRINGS ${dir}/CMakeLists.txt declared REGEX "^tovix_component\\(" LIMIT_COUNT 1)
    endif()
    cmake_path(GET dir PARENT_PATH dir)
  endwhile()
  string(REGEX REPLACE "^tovix_component\\(([a-z0-9-]+).*" "\\1" area "${declared}")
  string(REPLACE "-" "_" area "${area}")
  if(TARGET tovix_${area})
    list(APPEND TOVIX_TARGET_CODE_FILES ${source})
    list(APPEND TOVIX_TARGET_CODE_LIBS tovix_${area})
  endif()
endforeach()
list(REMOVE_DUPLICATES TOVIX_TARGET_CODE_LIBS)
add_library(tovix_target_code_unoptimised OBJECT ${TOVIX_TARGET_CODE_FILES})
target_link_libraries(tovix_target_code_unoptimised PRIVATE ${TOVIX_TARGET_CODE_LIBS})
# After the build type's flags, so that -O0 is the level in force.
target_compile_options(tovix_target_code_unoptimised PRIVATE -O0)
add_dependencies(tovix_target_code_unoptimised ${TOVIX_TARGET_CODE_LIBS})

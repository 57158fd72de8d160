# tovix_component(<area> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One folder = one static library tovix_<area> built from src/**/*.cpp with its public headers in
# include/, and one GoogleTest binary from tests/*.cpp registered with CTest under the library's
# name. A component without sources yet is an interface library, so dependents still configure.
function(tovix_component area)
  cmake_parse_arguments(C "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  string(REPLACE "-" "_" stem "${area}")
  set(lib tovix_${stem})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${lib} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${dir}/include)
    target_link_libraries(${lib} INTERFACE ${C_DEPS})
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests)
    add_executable(${lib}_tests ${tests})
    target_link_libraries(${lib}_tests PRIVATE ${lib} ${C_TEST_DEPS} GTest::gtest GTest::gtest_main)
    target_include_directories(${lib}_tests PRIVATE ${dir}/tests ${dir}/src)
    target_compile_definitions(${lib}_tests PRIVATE TOVIX_TEST_DATA_DIR="${dir}/tests/data")
    add_test(NAME ${lib} COMMAND ${lib}_tests)
  endif()
endfunction()

# tovix_bench(<name> <targets...>): a Google Benchmark program bench/<name>_bench.cpp.
function(tovix_bench name)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
    add_executable(${name}_bench ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
    target_link_libraries(${name}_bench PRIVATE ${ARGN} benchmark::benchmark)
  endif()
endfunction()

# tovix_sanitizer_runtime(<target>): in a sanitized build, hands <target> the path of the
# sanitizer's runtime library as TOVIX_SANITIZER_RUNTIME. A sanitized bundle loads into an outside
# program (a scanner, a helper process) only with that runtime preloaded. Nothing in a plain build.
function(tovix_sanitizer_runtime target)
  if(TOVIX_SANITIZE)
    set(runtime libasan.so)
  elseif(TOVIX_THREAD_SANITIZE)
    set(runtime libtsan.so)
  else()
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_definitions(${target} PRIVATE TOVIX_SANITIZER_RUNTIME="${runtime_path}")
endfunction()

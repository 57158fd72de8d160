# Runs install_plugins.cmake with HOME set to HOME_DIR and checks that BUNDLE arrived unchanged in
# HOME_DIR/.clap (run with cmake -P by CTest).
file(REMOVE_RECURSE "${HOME_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "HOME=${HOME_DIR}" ${CMAKE_COMMAND} "-DFILES=${BUNDLE}" -P "${SCRIPT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install-plugins failed: ${rc}")
endif()
get_filename_component(name "${BUNDLE}" NAME)
set(installed "${HOME_DIR}/.clap/${name}")
if(NOT EXISTS "${installed}")
  message(FATAL_ERROR "${installed} was not installed")
endif()
file(SHA256 "${BUNDLE}" want)
file(SHA256 "${installed}" got)
if(NOT want STREQUAL got)
  message(FATAL_ERROR "${installed} differs from ${BUNDLE}")
endif()
file(REMOVE_RECURSE "${HOME_DIR}")

include(GoogleTest)

# Every test runs with its own settings directory and home, so no test ever
# reads or writes the real user's settings, not even the static settings
# loader that runs when a test binary starts; and no add-on is found
# through a QUILLON_ADDON_PATH of the user's.
set(QUILLON_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${QUILLON_TEST_HOME}/.config)
set(QUILLON_TEST_ENV
  "XDG_CONFIG_HOME=${QUILLON_TEST_HOME}/.config"
  "HOME=${QUILLON_TEST_HOME}"
  "QUILLON_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "QUILLON_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "QUILLON_ADDON_PATH=")

# quillon_add_gtest(target source... LIBS lib... [LABELS label])
# One label per test program: the discovery script would split a list.
function(quillon_add_gtest target)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} quillon_test_support GTest::gtest
    GTest::gtest_main Threads::Threads)
  # The platform loads its toolkit library when a test shows a window.
  add_dependencies(${target} quillon-toolkit)
  # The discovery run starts the binary too; give it the same environment.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${QUILLON_TEST_ENV}")
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # The environment reaches every test through the emulator above. Passed as
  # a property too, its list would be split into stray property names by the
  # discovery script and take LABELS with it.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}")
endfunction()

# The shipped PE32 on a CPU emulator (tests/emulated): a program for this machine, so it is
# built as a project of its own with this machine's clang (libFuzzer comes with it), and
# its tests are handed the PE32 and the copy of it with debug information
# (tests/coverage). `ctest --preset win32 -L emulated` runs them alone.
include(ExternalProject)

set(EMULATED_BUILD ${CMAKE_BINARY_DIR}/tests/emulated/build)
ExternalProject_Add(emulated_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/emulated
  BINARY_DIR ${EMULATED_BUILD}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=clang++
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

# The tables also record what of the PE32's code they run, for pe32_coverage
# (tests/coverage), which builds the copy with debug information.
set(EMULATED_COVERAGE_LOG ${CMAKE_BINARY_DIR}/tests/coverage/emulated-runs.log)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/coverage ${CMAKE_BINARY_DIR}/tests/coverage)
set(EMULATED_PROGRAM $<TARGET_FILE:firstline> $<TARGET_FILE:firstline_debug>)
add_test(NAME emulated_tables COMMAND ${EMULATED_BUILD}/emulated_tables ${EMULATED_PROGRAM})
set_tests_properties(emulated_tables PROPERTIES LABELS emulated FIXTURES_SETUP pe32_runs
  ENVIRONMENT "FIRSTLINE_EMULATED_SUMMARY=${CMAKE_BINARY_DIR}/tests/emulated/summary.txt;FIRSTLINE_EMULATED_COVERAGE=${EMULATED_COVERAGE_LOG}")

# The emulator's own tests, on broken copies of the PE32.
add_test(NAME emulator_refuses_broken_copies
  COMMAND ${EMULATED_BUILD}/emulator_tests ${EMULATED_PROGRAM})
set_tests_properties(emulator_refuses_broken_copies PROPERTIES LABELS emulated)

# The shipped bytes' fuzz target replays its seed corpus once (scripts/fuzz.sh fuzzes it).
file(GLOB EMULATED_SEEDS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/shipped_bytes_fuzz/*)
if(NOT EMULATED_SEEDS)
  message(FATAL_ERROR "no seeds in tests/fuzz/corpus/shipped_bytes_fuzz")
endif()
add_test(NAME shipped_bytes_fuzz_corpus
  COMMAND ${EMULATED_BUILD}/shipped_bytes_fuzz -runs=1 ${EMULATED_SEEDS})
set_tests_properties(shipped_bytes_fuzz_corpus PROPERTIES LABELS emulated
  ENVIRONMENT "FIRSTLINE_PE32=$<TARGET_FILE:firstline>;FIRSTLINE_PE32_DEBUG=$<TARGET_FILE:firstline_debug>")

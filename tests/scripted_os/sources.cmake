# The scripted system's sources, for every build that links it: the host tests, the fuzz
# targets, the benchmarks, and the emulated tests' project of their own.
set(SCRIPTED_OS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/scripted_os.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_functions.cpp)

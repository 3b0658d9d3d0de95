# Host build: the run-time and the main routine over the scripted system, with address
# and undefined-behaviour checks on.

find_package(GTest REQUIRED)
include(GoogleTest)

include(cmake/HostFlags.cmake)

add_library(runtime_core STATIC ${RUNTIME_SOURCES})
target_link_libraries(runtime_core PUBLIC host_flags)
target_compile_options(runtime_core PRIVATE -fno-exceptions -fno-rtti)

add_library(process_entry STATIC ${ENTRY_SOURCES})
target_link_libraries(process_entry PUBLIC host_flags)

add_library(main_routine STATIC ${APP_SOURCES})
target_link_libraries(main_routine PUBLIC host_flags)

add_library(scripted_os STATIC ${SCRIPTED_OS_SOURCES})
target_link_libraries(scripted_os PUBLIC runtime_core host_flags)

add_subdirectory(tests/unit)
add_subdirectory(bench)

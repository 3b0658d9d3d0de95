# firstline.exe: a GUI-subsystem program with no C runtime. The entry point is the
# process frame; the only imports are kernel32, user32, ole32 and oleaut32.

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(SYSTEM_API "__attribute__((dllimport,stdcall))")
  set(ENTRY_SYMBOL _ProcessEntry)  # cdecl names carry a leading underscore on x86
  set(EXPECTED_FORMAT pei-i386)
else()
  set(SYSTEM_API "__attribute__((dllimport))")
  set(ENTRY_SYMBOL ProcessEntry)
  set(EXPECTED_FORMAT pei-x86-64)
endif()

add_executable(firstline
  ${APP_SOURCES} ${ENTRY_SOURCES} ${RUNTIME_SOURCES}
  runtime/platform/memory_routines.cpp)
target_include_directories(firstline PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(firstline PRIVATE "FL_SYSTEM_API=${SYSTEM_API}")
target_compile_options(firstline PRIVATE
  -Os -Wall -Wextra
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fno-stack-check -mno-stack-arg-probe
  -ffunction-sections -fno-ident
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
target_link_options(firstline PRIVATE
  -nostdlib -s
  -Wl,--subsystem,windows
  "-Wl,-e,${ENTRY_SYMBOL}"
  -Wl,--gc-sections
  -Wl,--no-insert-timestamp
  -Wl,--dynamicbase -Wl,--nxcompat)
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  target_link_options(firstline PRIVATE -Wl,--high-entropy-va)
endif()
target_link_libraries(firstline PRIVATE kernel32 user32 ole32 oleaut32)
set_target_properties(firstline PROPERTIES OUTPUT_NAME firstline SUFFIX .exe)
# No C++ runtime pieces sneak in through the default library list.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

add_test(NAME pe_headers
  COMMAND ${PROJECT_SOURCE_DIR}/tests/pe/check_pe.sh $<TARGET_FILE:firstline> ${EXPECTED_FORMAT})

# The 64-bit twin runs under Wine: the end-to-end tests and the benchmarks that time it.
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/wine/CMakeLists.txt)
    add_subdirectory(tests/wine)
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/bench/windows/CMakeLists.txt)
    add_subdirectory(bench/windows)
  endif()
endif()

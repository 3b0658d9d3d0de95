# firstline.exe: a GUI-subsystem program with no C runtime. The entry point is the
# process frame; the only imports are kernel32, user32, ole32 and oleaut32.

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(SYSTEM_API "__attribute__((dllimport,stdcall))")
  set(ENTRY_SYMBOL _ProcessEntry)  # cdecl names carry a leading underscore on x86
  set(EXPECTED_FORMAT pe32)
  set(SIZE_BUDGET 6144)  # the shipped program: see docs/BENCHMARKS.md for where the bytes go
  # The CPUs the PE32 promises to run on, named rather than left to the compiler's default:
  # a default that moved past the i686 would put SSE2 into any function unseen. The line
  # scan's SSE2 step alone has more, by its target attribute, and runs only where CPUID
  # says SSE2. The stack needs no more than the system's 4-byte alignment: that step
  # realigns its own frame.
  set(ARCH_OPTIONS -march=i686 -mtune=generic -mpreferred-stack-boundary=2)
else()
  set(SYSTEM_API "__attribute__((dllimport))")
  set(ENTRY_SYMBOL ProcessEntry)
  set(EXPECTED_FORMAT pe32+)
endif()

# The program links no stack probe (-mno-stack-arg-probe below): a frame is never touched
# page by page on its way down, so one larger than a page could step over the guard page
# under the stack and fault at run time. Such a frame fails the build instead. The frames
# are laid out at the link, where link-time optimisation compiles the code, so the rule
# goes to the link as well as to each compile. (The largest frame is a few hundred bytes.)
set(FRAME_LIMIT -Werror=frame-larger-than=4096)

# The manifest and the version information, compiled by windres apart from the C++
# sources so that none of their flags reach it.
enable_language(RC)
add_library(firstline_resources OBJECT app/firstline.rc)
target_compile_definitions(firstline_resources PRIVATE
  FL_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  FL_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  FL_VERSION_PATCH=${PROJECT_VERSION_PATCH})
set_source_files_properties(app/firstline.rc PROPERTIES
  OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/app/firstline.manifest)

add_executable(firstline
  ${APP_SOURCES} ${ENTRY_SOURCES} ${RUNTIME_SOURCES}
  runtime/platform/memory_routines.cpp)
target_link_libraries(firstline PRIVATE firstline_resources)
target_include_directories(firstline PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(firstline PRIVATE "FL_SYSTEM_API=${SYSTEM_API}")
target_compile_options(firstline PRIVATE
  -Os -fomit-frame-pointer ${ARCH_OPTIONS} ${FRAME_LIMIT}
  -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1 -malign-data=abi
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fno-stack-check -mno-stack-arg-probe
  -flto -ffunction-sections -fno-ident
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
target_link_options(firstline PRIVATE
  -Os -flto ${ARCH_OPTIONS} ${FRAME_LIMIT}
  -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1 -malign-data=abi
  -nostdlib -s
  # A program for Windows 6.0 (Vista) and later: Windows treats images marked older as
  # legacy programs (for one, it reports them narrower window borders).
  -Wl,--subsystem,windows:6.0 -Wl,--major-os-version,6 -Wl,--minor-os-version,0
  "-Wl,-e,${ENTRY_SYMBOL}"
  -Wl,--gc-sections
  "-Wl,-T,${PROJECT_SOURCE_DIR}/cmake/firstline.ld"
  # The map gives tools/fill_directories.py the addresses the link script marks.
  "-Wl,-Map=${PROJECT_BINARY_DIR}/firstline.map"
  -Wl,--no-insert-timestamp
  -Wl,--dynamicbase -Wl,--nxcompat
  # No exception handler of any kind is ever installed; and no settings are kept in
  # the Windows folder or in INI files, so a terminal-server session needs no
  # compatibility layer for the program.
  -Wl,--no-seh -Wl,--tsaware)
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  target_link_options(firstline PRIVATE -Wl,--high-entropy-va)
endif()
target_link_libraries(firstline PRIVATE kernel32 user32 ole32 oleaut32)
set_target_properties(firstline PROPERTIES OUTPUT_NAME firstline SUFFIX .exe
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/firstline.ld)
# No C++ runtime pieces sneak in through the default library list.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# The binary rules, each by its name (BinSkim's id where it has one), read with pefile;
# and proof that the check fails each rule on a copy broken the way a wrong link would.
add_test(NAME pe_rules
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pe/check_pe.py
          $<TARGET_FILE:firstline> ${EXPECTED_FORMAT} ${SIZE_BUDGET})
add_test(NAME pe_rules_fail_on_broken_copies
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pe/check_pe_test.py
          $<TARGET_FILE:firstline> ${EXPECTED_FORMAT} ${PROJECT_BINARY_DIR}/pe-broken)

# The guards of the build must stop it: a copy of the sources with a channel record
# aligned beyond the string allocator's storage, and one with a frame over a page, each
# built with this preset, must fail for that reason alone.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(guarded_preset win32)
else()
  set(guarded_preset win64)
endif()
add_test(NAME build_guards_stop_planted_faults
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pe/build_guards_test.py
          ${PROJECT_SOURCE_DIR} ${guarded_preset} ${PROJECT_BINARY_DIR}/guards)
set_tests_properties(build_guards_stop_planted_faults PROPERTIES TIMEOUT 300)

# pefile, a PE reader apart from the toolchain's, must find nothing wrong with the file,
# and the resources must say what we ship.
add_test(NAME pe_resources
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/pe/check_resources.py
          $<TARGET_FILE:firstline> ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/LICENSE)

# The same commit built in two other folders must give this very file.
add_test(NAME reproducible_build
  COMMAND ${PROJECT_SOURCE_DIR}/tests/pe/reproducible.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_TOOLCHAIN_FILE} $<TARGET_FILE:firstline> ${PROJECT_BINARY_DIR}/reproducible)

# scripts/release.sh packs the PE32 and its check: run on copies of the sources in two
# folders, it must give the same packages twice, with the right contents, carrying the
# programs built and tested here; and it must sign with a throwaway certificate made for
# the test.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_test(NAME release_packages
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/release/check_release.sh ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:firstline> $<TARGET_FILE:firstline_check> ${PROJECT_VERSION}
            ${PROJECT_BINARY_DIR}/release-check)
  set_tests_properties(release_packages PROPERTIES TIMEOUT 900)
endif()

# The resource and base-relocation directories point into .rdata (see the link script).
add_custom_command(TARGET firstline POST_BUILD
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/fill_directories.py
          $<TARGET_FILE:firstline> ${PROJECT_BINARY_DIR}/firstline.map
  COMMAND ${CMAKE_COMMAND} -E sha256sum $<TARGET_FILE_NAME:firstline>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:firstline>
  COMMENT "SHA-256 of firstline.exe (${CMAKE_SYSTEM_PROCESSOR}):")

# firstline-check.exe, built beside each program and run against it under Wine.
add_subdirectory(tests/windows)
# The PE32's own bytes, emulated in a program of this machine's.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  include(cmake/EmulatedTests.cmake)
endif()
# The 64-bit twin runs under Wine without emulation: the benchmarks time it.
if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_subdirectory(bench/windows)
endif()

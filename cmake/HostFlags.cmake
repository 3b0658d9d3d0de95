# Flags for everything built for this machine over the scripted system (host tests and
# fuzz targets): the source root as include folder, an empty system-API attribute, and
# address and undefined-behaviour checks that stop at the first finding.
set(SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(host_flags INTERFACE)
target_include_directories(host_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(host_flags INTERFACE "FL_SYSTEM_API=")
target_compile_options(host_flags INTERFACE -g -O1 ${SANITIZE})
target_link_options(host_flags INTERFACE ${SANITIZE})

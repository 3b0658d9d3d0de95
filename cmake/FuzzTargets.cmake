# Fuzz targets: built with clang's libFuzzer over the scripted system. Their tests replay
# the committed seed corpus.
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/CMakeLists.txt)
  add_subdirectory(tests/fuzz)
endif()

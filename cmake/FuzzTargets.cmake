# Fuzz targets: built with clang's libFuzzer over the scripted system. Their tests replay
# the committed seed corpus.
add_subdirectory(tests/fuzz)

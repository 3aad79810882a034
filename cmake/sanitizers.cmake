# Address and undefined-behaviour sanitizers, for the C++ tests and the fuzz
# targets: every report ends the program with an error, so that a test run
# or a fuzzing run fails on it.
option(ZELT_SANITIZE "Build everything with the address and undefined-behaviour sanitizers" OFF)
if(ZELT_SANITIZE)
  set(zelt_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  # Low optimisation keeps the build short and the reports readable; the
  # frame pointers give the reports whole stacks.
  add_compile_options(${zelt_sanitizers} -O1 -g -fno-omit-frame-pointer)
  add_link_options(${zelt_sanitizers})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coverage feedback for libFuzzer in every object, so that one sanitized
    # core library serves the tests and the fuzz targets alike.
    add_compile_options(-fsanitize=fuzzer-no-link
                        -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/cmake/coverage_ignore.txt)
  endif()
endif()

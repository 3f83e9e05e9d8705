# Coverage instrumentation for the libFuzzer targets. Included before JUCE is set up, so that every
# target of the tree, JUCE's modules included, is compiled the same way: a fuzz build needs a build
# tree of its own, configured with clang (CC=clang CXX=clang++); tools/fuzz.sh does all of it.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BRELLIN_BUILD_FUZZERS needs clang for C and C++ (CC=clang CXX=clang++ in a build tree of its own)")
endif()

if(BRELLIN_SANITIZER STREQUAL "")
    message(STATUS "Fuzzing without a sanitizer: set BRELLIN_SANITIZER=address to catch memory faults")
endif()

# Warnings are the ordinary (gcc, -Werror) build's business; clang's extra ones must not stop a fuzz run.
add_compile_options(-fsanitize=fuzzer-no-link -g -w)

# JUCE 7's MemoryBlock copies an empty block with memcpy (null, null, 0): harmless, but UBSan's
# nonnull check stops on it before fuzzing can begin.
add_compile_options(-fno-sanitize=nonnull-attribute)

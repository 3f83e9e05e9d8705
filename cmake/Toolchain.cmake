# Compiler cache and sanitizer flags. Sanitizer flags apply to everything, JUCE included,
# so that instrumented and uninstrumented code never mix inside one binary.

find_program(BRELLIN_CCACHE ccache)
if(BRELLIN_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${BRELLIN_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${BRELLIN_CCACHE}")
endif()

if(BRELLIN_SANITIZER STREQUAL "address")
    # vptr is off: every bundle carries its own hidden copy of the VST3 SDK's type information, so the
    # check misfires on calls across a module boundary.
    set(brellin_san_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(BRELLIN_SANITIZER STREQUAL "thread")
    set(brellin_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT BRELLIN_SANITIZER STREQUAL "")
    message(FATAL_ERROR "BRELLIN_SANITIZER must be empty, 'address' or 'thread'")
endif()

if(brellin_san_flags)
    add_compile_options(${brellin_san_flags})
    add_link_options(${brellin_san_flags})
endif()

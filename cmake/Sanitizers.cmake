# Optional sanitizer builds of the whole tree (product library, tests, benchmarks).
set(TARNWICK_SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

# libFuzzer targets for the saved-state reader, the sample importer and the other entry points.
# They need clang; all code is instrumented for coverage, and for AddressSanitizer and
# UndefinedBehaviorSanitizer unless other sanitizers are asked for. The unit tests can be built
# in the same tree: they then run under the same sanitizers.
option(TARNWICK_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(TARNWICK_BUILD_FUZZERS)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        if(NOT TARNWICK_SANITIZERS)
            set(TARNWICK_SANITIZERS "address,undefined")
        endif()
        add_compile_options(-fsanitize=fuzzer-no-link)
    else()
        message(WARNING "The fuzz targets need clang (configure with CC=clang CXX=clang++); they are left out")
        set(TARNWICK_BUILD_FUZZERS OFF)
    endif()
endif()

if(TARNWICK_SANITIZERS)
    add_compile_options(-fsanitize=${TARNWICK_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TARNWICK_SANITIZERS})
    # Bounds checks on the standard containers: an index past a member array stays inside
    # the object, where the address sanitizer cannot see it.
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

# Optional sanitizer builds of the whole tree (product library, tests, benchmarks).
set(TARNWICK_SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

if(TARNWICK_SANITIZERS)
    add_compile_options(-fsanitize=${TARNWICK_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TARNWICK_SANITIZERS})
endif()

# The CLAP build, Tarnwick.clap: the product library behind a wrapper of its own
# (source/wrapper), made whenever the CLAP headers are installed.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
find_package(ClapHeaders 1.1)

if(NOT ClapHeaders_FOUND)
    message(STATUS "No CLAP headers (Debian package dpf-source): the CLAP build is left out")
    return()
endif()

add_library(Tarnwick_CLAP MODULE source/wrapper/ClapPlugin.cpp)
target_link_libraries(Tarnwick_CLAP PRIVATE
    Tarnwick
    ClapHeaders::ClapHeaders
    juce::juce_recommended_warning_flags)
set_target_properties(Tarnwick_CLAP PROPERTIES
    OUTPUT_NAME Tarnwick
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Tarnwick_artefacts/$<CONFIG>/CLAP"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# Every symbol the plug-in needs is in it: a host must not find one missing at load.
target_link_options(Tarnwick_CLAP PRIVATE "LINKER:--no-undefined")

# The command-line renderer: the product library behind a console front end, with no
# plug-in wrapper, window or audio device. It is built next to the standalone app so the
# two ship side by side.
add_executable(tarnwick-render tools/RenderMain.cpp)
target_link_libraries(tarnwick-render PRIVATE Tarnwick juce::juce_recommended_warning_flags)
set_target_properties(tarnwick-render PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/Tarnwick_artefacts/$<CONFIG>/Standalone")

include(GNUInstallDirs)
install(TARGETS tarnwick-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(PROGRAMS "$<TARGET_FILE:Tarnwick_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}")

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

# The standalone app says in one line when there is no display to open its window on.
target_sources(Tarnwick_Standalone PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tools/StandaloneDisplayCheck.cpp")
target_link_libraries(Tarnwick_Standalone PRIVATE ${CMAKE_DL_LIBS})

# One libFuzzer executable per entry point; the corpus in tests/fuzz/corpus seeds them.
add_custom_target(TarnwickFuzzers)

foreach(target IN ITEMS SavedState SampleImport MidiStream StateXml RenderMidi TuningFiles)
    add_executable(TarnwickFuzz${target}
        tests/fuzz/FuzzerMain.cpp
        tests/fuzz/FuzzTargets.cpp)
    target_link_libraries(TarnwickFuzz${target} PRIVATE Tarnwick)
    target_include_directories(TarnwickFuzz${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_compile_definitions(TarnwickFuzz${target} PRIVATE TARNWICK_FUZZ_TARGET=run${target})
    target_link_options(TarnwickFuzz${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(TarnwickFuzzers TarnwickFuzz${target})
endforeach()

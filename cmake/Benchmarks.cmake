find_package(benchmark REQUIRED)

add_executable(TarnwickBenchmarks benchmarks/ProcessBlockBenchmarks.cpp benchmarks/EffectRoomBenchmarks.cpp
    benchmarks/PresetBrowserBenchmarks.cpp)
target_link_libraries(TarnwickBenchmarks PRIVATE Tarnwick benchmark::benchmark juce::juce_recommended_warning_flags)
target_include_directories(TarnwickBenchmarks PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")

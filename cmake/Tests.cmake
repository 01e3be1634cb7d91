find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(TarnwickTests
    tests/TestMain.cpp
    tests/ParameterTests.cpp
    tests/ProcessorFrameTests.cpp
    tests/PatternTests.cpp
    tests/VoiceEngineTests.cpp
    tests/ModulationTests.cpp
    tests/VoiceBankTests.cpp
    tests/OscillatorQualityTests.cpp
    tests/SequencerTests.cpp
    tests/SequencerRoomTests.cpp
    tests/ChordPlayTests.cpp
    tests/MidiLearnTests.cpp
    tests/MpeTests.cpp
    tests/TuningTests.cpp
    tests/ChordToolsTests.cpp
    tests/PatternBankTests.cpp
    tests/PresetTests.cpp
    tests/SendEffectsTests.cpp
    tests/EffectRoomTests.cpp
    tests/SavedStateTests.cpp
    tests/StateTextTests.cpp
    tests/SoakTests.cpp
    tests/ConcurrencyStressTests.cpp
    tests/FuzzCorpusTests.cpp
    tests/ComponentTests.cpp
    tests/EditorTests.cpp
    tests/RendererTests.cpp
    tests/EngineDifferenceTests.cpp
    tests/fuzz/FuzzTargets.cpp)

target_link_libraries(TarnwickTests PRIVATE Tarnwick GTest::gtest juce::juce_recommended_warning_flags)
target_include_directories(TarnwickTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
# A VST3 host's interfaces, for a stand-in host.
target_include_directories(TarnwickTests SYSTEM PRIVATE "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
target_compile_definitions(TarnwickTests PRIVATE TARNWICK_PROJECT_VERSION="${PROJECT_VERSION}")

# Paths in the tree are given only to the files that read them: every other file compiles from
# the same command line in any clone, so the compiler cache serves it to a clone in another folder.
set_source_files_properties(tests/FuzzCorpusTests.cpp tests/SavedStateTests.cpp tests/RendererTests.cpp
    TARGET_DIRECTORY TarnwickTests
    PROPERTIES COMPILE_DEFINITIONS "TARNWICK_FUZZ_CORPUS=\"${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus\"")
set_property(SOURCE tests/RendererTests.cpp TARGET_DIRECTORY TarnwickTests APPEND
    PROPERTY COMPILE_DEFINITIONS "TARNWICK_RENDER_BINARY=\"$<TARGET_FILE:tarnwick-render>\"")
set_source_files_properties(tests/EngineDifferenceTests.cpp
    TARGET_DIRECTORY TarnwickTests
    PROPERTIES COMPILE_DEFINITIONS "TARNWICK_REFERENCE_RENDERS=\"${CMAKE_CURRENT_SOURCE_DIR}/tests/reference\"")
add_dependencies(TarnwickTests tarnwick-render)
gtest_discover_tests(TarnwickTests DISCOVERY_TIMEOUT 60)

option(TARNWICK_TEST_WRAPPERS "Also test the plug-in wrappers: the LV2 bundle in a host, the standalone app" ON)

if(TARNWICK_TEST_WRAPPERS)
    # A minimal LV2 host loads the freshly built bundle by its URI and runs it.
    pkg_check_modules(TARNWICK_LILV REQUIRED IMPORTED_TARGET lilv-0)
    add_executable(TarnwickLv2HostTest tests/Lv2HostTest.cpp)
    target_link_libraries(TarnwickLv2HostTest PRIVATE PkgConfig::TARNWICK_LILV GTest::gtest GTest::gtest_main)
    target_compile_definitions(TarnwickLv2HostTest PRIVATE
        TARNWICK_LV2_URI="${TARNWICK_LV2_URI}"
        TARNWICK_LV2_BUNDLE="$<TARGET_FILE_DIR:Tarnwick_LV2>/")
    add_dependencies(TarnwickLv2HostTest Tarnwick_LV2)
    gtest_discover_tests(TarnwickLv2HostTest DISCOVERY_TIMEOUT 60)

    # The bundle's description, read as a host reads it, against the processor's parameters.
    add_executable(TarnwickLv2DescriptionTest tests/Lv2DescriptionTests.cpp tests/TestMain.cpp)
    target_link_libraries(TarnwickLv2DescriptionTest PRIVATE Tarnwick PkgConfig::TARNWICK_LILV GTest::gtest
        juce::juce_recommended_warning_flags)
    target_compile_definitions(TarnwickLv2DescriptionTest PRIVATE
        TARNWICK_LV2_URI="${TARNWICK_LV2_URI}"
        TARNWICK_LV2_BUNDLE="$<TARGET_FILE_DIR:Tarnwick_LV2>/")
    add_dependencies(TarnwickLv2DescriptionTest Tarnwick_LV2)
    gtest_discover_tests(TarnwickLv2DescriptionTest DISCOVERY_TIMEOUT 60)

    # The standalone application starts under a virtual display, shows its window and keeps running.
    find_program(TARNWICK_XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME StandaloneSmoke
        COMMAND "${TARNWICK_XVFB_RUN}" -a -s "-screen 0 1280x1024x24 -noreset" bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone_smoke.sh"
                "$<TARGET_FILE:Tarnwick_Standalone>")
    # xvfb-run -a picks a free display number with a check-then-start race, so the tests that
    # start a virtual display never run side by side.
    set_tests_properties(StandaloneSmoke PROPERTIES TIMEOUT 120 RESOURCE_LOCK virtualDisplay)

    # On a laptop's 1366 x 768 screen a new user's window opens whole, at a smaller scale.
    add_test(NAME StandaloneFitsASmallScreen
        COMMAND "${TARNWICK_XVFB_RUN}" -a -s "-screen 0 1366x768x24 -noreset" bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone_smoke.sh"
                "$<TARGET_FILE:Tarnwick_Standalone>" fits)
    set_tests_properties(StandaloneFitsASmallScreen PROPERTIES TIMEOUT 120 RESOURCE_LOCK virtualDisplay)

    # Without a display the app says so in one line and exits with 1 instead of crashing.
    add_test(NAME StandaloneWithoutDisplay
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone_no_display.sh" "$<TARGET_FILE:Tarnwick_Standalone>")
    set_tests_properties(StandaloneWithoutDisplay PROPERTIES TIMEOUT 60)

    # The CLAP build in a small host of the suite's own, written against the same headers.
    if(TARGET Tarnwick_CLAP)
        add_executable(TarnwickClapHost tests/tools/ClapHost.cpp tests/AllocationCounter.cpp)
        target_link_libraries(TarnwickClapHost PRIVATE ClapHeaders::ClapHeaders PkgConfig::TARNWICK_X11 ${CMAKE_DL_LIBS})
        add_dependencies(TarnwickClapHost Tarnwick_CLAP)
        # Under a virtual display, for the window's checks.
        add_test(NAME ClapHost
            COMMAND "${TARNWICK_XVFB_RUN}" -a -s "-screen 0 1400x1100x24 -noreset"
                    "$<TARGET_FILE:TarnwickClapHost>" "$<TARGET_FILE:Tarnwick_CLAP>")
        # The window keeps its scale in the user's configuration folder: the test has its own.
        set_tests_properties(ClapHost PROPERTIES TIMEOUT 120 RESOURCE_LOCK virtualDisplay
            ENVIRONMENT "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/clap-host-home/config;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/clap-host-home/data")
    endif()

    if(TARGET Tarnwick_CLAP)
        add_test(NAME QtractorScan COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/qtractor_scan.sh" "$<TARGET_FILE:Tarnwick_CLAP>")
        set_tests_properties(QtractorScan PROPERTIES TIMEOUT 90 SKIP_RETURN_CODE 77)
    endif()

    # Both plug-in builds in Ardour 7, headless: state kept through save and reopen, and the
    # sequencer on the host's beat grid and silent while the transport stands. Skipped (77)
    # where Ardour is not installed. The VST3 target's file lies in <bundle>/Contents/<arch>.
    add_executable(TarnwickHostCheck tests/tools/HostCheck.cpp)
    add_test(NAME ArdourHost
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/ardour_host.sh"
                "$<TARGET_FILE_DIR:Tarnwick_LV2>" "$<TARGET_FILE_DIR:Tarnwick_VST3>/../.."
                "$<TARGET_FILE:TarnwickHostCheck>")
    # The host runs in real time on its dummy backend: nothing else runs beside it.
    set_tests_properties(ArdourHost PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

    # The VST3 build in the framework's own VST3 host: the parameters it sees, and a host's
    # automation of a matrix amount heard.
    add_executable(TarnwickVst3Check tests/tools/Vst3Check.cpp)
    target_link_libraries(TarnwickVst3Check PRIVATE juce::juce_audio_processors PkgConfig::TARNWICK_SYSTEM_CODECS
        PkgConfig::TARNWICK_X11 juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_compile_definitions(TarnwickVst3Check PRIVATE JUCE_PLUGINHOST_VST3=1 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
        JUCE_STANDALONE_APPLICATION=1)
    add_dependencies(TarnwickVst3Check Tarnwick_VST3)
    add_test(NAME Vst3HostAutomation
        COMMAND "$<TARGET_FILE:TarnwickVst3Check>" "$<TARGET_FILE_DIR:Tarnwick_VST3>/../..")
    set_tests_properties(Vst3HostAutomation PROPERTIES TIMEOUT 120)

    # The LV2 window at each scale in jalv, which sizes its window from the plug-in's.
    add_test(NAME Lv2WindowScale
        COMMAND "${TARNWICK_XVFB_RUN}" -a -s "-screen 0 2560x1600x24 -noreset" bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/lv2_window_scale.sh"
                "$<TARGET_FILE_DIR:Tarnwick_LV2>" "${TARNWICK_LV2_URI}")
    set_tests_properties(Lv2WindowScale PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK virtualDisplay)
endif()

# The editor in a real window: the tests of it that need a display are skipped in the plain
# run above and run here under a virtual one.
find_program(TARNWICK_XVFB_RUN xvfb-run)

if(TARNWICK_XVFB_RUN)
    # -noreset: the server must keep the atoms the script names between its clients.
    add_test(NAME EditorWindow
        COMMAND "${TARNWICK_XVFB_RUN}" -a -s "-screen 0 1400x1100x24 -noreset"
                bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor_window.sh" "$<TARGET_FILE:TarnwickTests>")
    set_tests_properties(EditorWindow PROPERTIES TIMEOUT 120 RESOURCE_LOCK virtualDisplay)
endif()

# Hostile saved states are restored or refused within an instruction budget, counted by
# callgrind (sanitizers and valgrind do not mix).
find_program(TARNWICK_VALGRIND valgrind)

if(TARNWICK_VALGRIND AND NOT TARNWICK_SANITIZERS)
    add_test(NAME StateRestoreBudget
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/restore_budget.sh" "$<TARGET_FILE:TarnwickTests>")
    set_tests_properties(StateRestoreBudget PROPERTIES TIMEOUT 600)
endif()

# processBlock must never touch the heap; this binary stands in for the C allocator to check.
# Address and thread sanitizers replace the allocator themselves, so the check is left out there.
if(NOT TARNWICK_SANITIZERS MATCHES "address|thread|memory")
    add_executable(TarnwickRealtimeTests
        tests/TestMain.cpp
        tests/AllocationCounter.cpp
        tests/RealtimeSafetyTests.cpp)
    target_link_libraries(TarnwickRealtimeTests PRIVATE Tarnwick GTest::gtest juce::juce_recommended_warning_flags)
    target_include_directories(TarnwickRealtimeTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    gtest_discover_tests(TarnwickRealtimeTests DISCOVERY_TIMEOUT 60)
endif()

# The factory presets are plain documents under presets/, one per preset, so a change to a
# sound reads as a diff. They are compiled into the product library as byte tables; adding,
# removing or editing a file re-runs the configuration, which writes the table again.
file(GLOB_RECURSE TARNWICK_PRESET_FILES CONFIGURE_DEPENDS
    RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/presets" "${CMAKE_CURRENT_SOURCE_DIR}/presets/*.xml")
list(SORT TARNWICK_PRESET_FILES)

set(tables "")
set(entries "")
set(index 0)

foreach(relative IN LISTS TARNWICK_PRESET_FILES)
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/presets/${relative}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPLACE "\\" "\\\\" quotedPath "${relative}")
    string(REPLACE "\"" "\\\"" quotedPath "${quotedPath}")
    string(APPEND tables "const unsigned char preset${index}[] = { ${bytes} 0 };\n")
    string(APPEND entries "    { \"${quotedPath}\", preset${index}, ${size} },\n")
    math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
    message(FATAL_ERROR "No factory presets under ${CMAKE_CURRENT_SOURCE_DIR}/presets")
endif()

file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/FactoryPresetData.cpp" CONTENT
"// Written by cmake/FactoryPresets.cmake from presets/; not to be edited.
namespace tarnwick::embedded
{
    struct PresetFile
    {
        const char* path;
        const unsigned char* text;
        int size;
    };

    namespace
    {
@tables@    }

    extern const PresetFile presetFiles[];
    extern const int numPresetFiles;

    const PresetFile presetFiles[] = {
@entries@    };

    const int numPresetFiles = @index@;
}
" @ONLY)

target_sources(Tarnwick PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/FactoryPresetData.cpp")

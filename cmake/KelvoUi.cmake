# The embedded resources and the interface toolkit.

# The fonts are not in the repository: fetch them from npm when they are missing (the script is a no-op then).
execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/tools/fonts/fetch-fonts.sh" --check
                RESULT_VARIABLE kelvo_fonts_missing OUTPUT_QUIET ERROR_QUIET)
if(kelvo_fonts_missing)
    message(STATUS "Fetching the editor's fonts from npm")
    execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/tools/fonts/fetch-fonts.sh" RESULT_VARIABLE kelvo_fonts_failed)
    if(kelvo_fonts_failed)
        message(FATAL_ERROR "The editor's fonts are missing and could not be fetched: run tools/fonts/fetch-fonts.sh")
    endif()
endif()

# BinaryData.h: namespace BinaryData with one array per file and getNamedResource (a 31-hash of the name).
juce_add_binary_data(kelvo_resources HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES ${KELVO_RESOURCE_FILES})
set_target_properties(kelvo_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's generator step depends only on its list of file names: make it run again when a file's content changes
# (new artwork), or the program would keep the old pictures until the next configure.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_kelvo_resources/JuceLibraryCode/BinaryData1.cpp"
                   APPEND DEPENDS ${KELVO_RESOURCE_FILES})

# The toolkit and the windows compiled once: kelvo_ui_objects goes into the plug-in beside the audio core; kelvo_ui adds the
# headless audio library for the tests and the drawing tools.
add_library(kelvo_ui_objects OBJECT ${KELVO_TOOLKIT_SOURCES} ${KELVO_WINDOWS_SOURCES})
target_link_libraries(kelvo_ui_objects PUBLIC kelvo_audio_core kelvo_resources)
target_include_directories(kelvo_ui_objects PUBLIC "${CMAKE_SOURCE_DIR}")
# The audio core's precompiled JUCE headers serve the toolkit as well: the two differ only by the embedded resources'
# header folder and JUCE_TARGET_HAS_BINARY_DATA, which no JUCE header reads.
target_precompile_headers(kelvo_ui_objects REUSE_FROM kelvo_audio_core)
kelvo_unity_build(kelvo_ui_objects)
# The typeface factories ask FreeType whether font bytes parse before JUCE's FreeType typeface sees them.
if(CMAKE_SYSTEM_NAME MATCHES "Linux|BSD")
    pkg_check_modules(KELVO_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
    target_link_libraries(kelvo_ui_objects PUBLIC PkgConfig::KELVO_FREETYPE)
endif()

add_library(kelvo_ui STATIC)
target_link_libraries(kelvo_ui PUBLIC kelvo_ui_objects kelvo_audio)

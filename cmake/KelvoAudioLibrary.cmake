# The audio side compiled once per build tree: the processor, engine and DSP with JUCE's modules.
#
# kelvo_audio_core holds the objects and is what the plug-in links, so the plug-in, the tests and the tools share
# one compile of JUCE and of our audio sources. Its JUCE options are the plug-in's own (the product's name, a
# standalone build), plus what tests need on top (hosting the VST3 build, modal loops). Objects compiled with other
# module options (which change what JUCE's headers declare) must never meet these in one binary; only the plug-in
# wrappers differ, by the plug-in format they build, as JUCE's own plug-in targets do.
# kelvo_audio adds the headless editor bridge: tests and tools link it and get JUCE's generic editor, the plug-in
# links the core and brings its own editor.

add_library(kelvo_audio_core OBJECT ${KELVO_AUDIO_SOURCES})

target_include_directories(kelvo_audio_core PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions(kelvo_audio_core PUBLIC
    ${KELVO_JUCE_DEFINITIONS}
    JucePlugin_Name="Kelvo"
    JucePlugin_Build_Standalone=1
    JUCE_STANDALONE_APPLICATION=JucePlugin_Build_Standalone
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(kelvo_audio_core
    PRIVATE ${KELVO_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
kelvo_link_system_libraries(kelvo_audio_core)
# expat reads every XML document from outside (processor/UserFiles.cpp).
pkg_check_modules(KELVO_EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(kelvo_audio_core PUBLIC PkgConfig::KELVO_EXPAT)
# nlohmann's JSON reads the library service's answers and the download state (library/LibraryService.cpp).
target_link_libraries(kelvo_audio_core PRIVATE nlohmann_json::nlohmann_json)
kelvo_precompile_juce_headers(kelvo_audio_core)
kelvo_unity_build(kelvo_audio_core)

# Consumers see JUCE's headers and module flags without compiling the module sources again.
target_include_directories(kelvo_audio_core INTERFACE $<TARGET_PROPERTY:kelvo_audio_core,INCLUDE_DIRECTORIES>)
target_compile_definitions(kelvo_audio_core INTERFACE $<TARGET_PROPERTY:kelvo_audio_core,COMPILE_DEFINITIONS>)

add_library(kelvo_audio STATIC "${CMAKE_SOURCE_DIR}/processor/HeadlessEditorBridge.cpp")
target_link_libraries(kelvo_audio PUBLIC kelvo_audio_core)

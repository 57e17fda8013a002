# kelvo_audio: the processor, engine and DSP with JUCE compiled once, no editor of ours.
# Tests and tools link it; it carries a headless editor bridge so the processor links without ui/.

add_library(kelvo_audio STATIC
    ${KELVO_AUDIO_SOURCES}
    "${CMAKE_SOURCE_DIR}/processor/HeadlessEditorBridge.cpp")

target_include_directories(kelvo_audio PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions(kelvo_audio PUBLIC
    ${KELVO_JUCE_DEFINITIONS}
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(kelvo_audio
    PRIVATE ${KELVO_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
kelvo_link_system_libraries(kelvo_audio)
kelvo_precompile_juce_headers(kelvo_audio)

# Consumers see JUCE's headers and module flags without compiling the module sources again.
target_include_directories(kelvo_audio INTERFACE $<TARGET_PROPERTY:kelvo_audio,INCLUDE_DIRECTORIES>)
target_compile_definitions(kelvo_audio INTERFACE $<TARGET_PROPERTY:kelvo_audio,COMPILE_DEFINITIONS>)

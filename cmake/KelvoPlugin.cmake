# The two deliverables: Kelvo.vst3 and the standalone application, from one shared-code target.

juce_add_plugin(Kelvo
    PRODUCT_NAME "Kelvo"
    VERSION "1.0.2"
    COMPANY_NAME "sallowen"
    PLUGIN_MANUFACTURER_CODE Slwn
    PLUGIN_CODE Klvo
    FORMATS VST3 Standalone
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Piano
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(Kelvo PRIVATE ${KELVO_AUDIO_SOURCES} ${KELVO_TOOLKIT_SOURCES} ${KELVO_EDITOR_SOURCES})
target_include_directories(Kelvo PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_definitions(Kelvo PUBLIC ${KELVO_JUCE_DEFINITIONS})
target_link_libraries(Kelvo
    PRIVATE ${KELVO_JUCE_MODULES} kelvo_resources
    PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
kelvo_link_system_libraries(Kelvo)
kelvo_precompile_juce_headers(Kelvo)

# A plug-in with unresolved symbols links fine and fails only when a host loads it.
target_link_options(Kelvo_VST3 PRIVATE -Wl,--no-undefined)

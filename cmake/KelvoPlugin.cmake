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

# The audio side, JUCE and the toolkit come compiled from the libraries the tests use (their objects go into the
# shared code); only the editor is compiled here.
target_sources(Kelvo PRIVATE ${KELVO_EDITOR_SOURCES})
target_include_directories(Kelvo PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(Kelvo
    PRIVATE kelvo_audio_core kelvo_ui_objects kelvo_resources
    PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
kelvo_link_system_libraries(Kelvo)

# A plug-in with unresolved symbols links fine and fails only when a host loads it.
target_link_options(Kelvo_VST3 PRIVATE -Wl,--no-undefined)
# The audio core and the toolkit are compiled for the tests too, with default visibility (their stack traces
# name functions); the plug-in exports only its VST3 entry points, never JUCE's or our classes, which another
# plug-in built on JUCE would otherwise share with it in the host's process.
target_link_options(Kelvo_VST3 PRIVATE -Wl,--exclude-libs,ALL)

# The standalone application starts through an application class of our own (standalone/): JUCE's default one parses
# its settings file unchecked before the window exists.
target_compile_definitions(Kelvo_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_sources(Kelvo_Standalone PRIVATE "${CMAKE_SOURCE_DIR}/standalone/KelvoStandaloneApp.cpp"
                                        "${CMAKE_SOURCE_DIR}/standalone/StandaloneDeviceManager.cpp")

# Source lists shared by the plug-in and by the headless audio library that tests and tools link.

set(KELVO_AUDIO_SOURCES
    processor/KelvoProcessor.cpp
    processor/ParameterLayout.cpp
    processor/Settings.cpp
    processor/SessionState.cpp
    processor/MidiLearnManager.cpp
    processor/PresetManager.cpp
    processor/FactoryMoments.cpp
    processor/TuningTable.cpp
    processor/ScalaFile.cpp
    processor/MtsEspClient.cpp
    processor/UserFiles.cpp
    engine/LibraryLocation.cpp
    engine/SampleFiles.cpp
    engine/SamplerEngine.cpp
    engine/PianoSound.cpp
    engine/SampleLoading.cpp
    engine/LoaderThread.cpp
    engine/LibraryWatch.cpp
    engine/ModuleLifetime.cpp
    engine/FileIdentity.cpp
    engine/SampleFileStream.cpp
    engine/LibraryInstall.cpp
    engine/PlayerBankFiles.cpp
    engine/MechanicalNoises.cpp
    engine/ReleaseSamples.cpp
    engine/MovementNoises.cpp
    engine/FeltLayer.cpp
    engine/PianoSynthesiser.cpp
    engine/PianoVoice.cpp
    engine/DecodedBlockCache.cpp
    engine/DiskStreamer.cpp
    engine/SympatheticResonance.cpp
    dsp/ColourStages.cpp
    dsp/LoopPlayer.cpp
    dsp/LayerLoaders.cpp
    dsp/TexturePlayer.cpp
    dsp/TextureSets.cpp
    dsp/FinishChain.cpp
    dsp/TapeStage.cpp
    dsp/SaturationStage.cpp
    dsp/ChorusDelay.cpp
    dsp/PlateReverb.cpp
    dsp/RaindropGenerator.cpp
    dsp/PadLayer.cpp
    dsp/SpectralFreeze.cpp
    dsp/ShimmerNetwork.cpp
    dsp/NostalgiaStage.cpp
    dsp/OutputStage.cpp
    library/LibraryDownloader.cpp
    library/LibraryService.cpp
    library/LibraryTransfer.cpp
)
list(TRANSFORM KELVO_AUDIO_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")

# The library service the downloader asks for the pack. The default names no real service (".invalid" is a
# reserved domain), so a download fails at once; tools/library-service serves a folder on 127.0.0.1 for trying it.
set(KELVO_LIBRARY_SERVICE "https://library.kelvo.invalid" CACHE STRING
    "Base address of the library service: https://host, or http://127.0.0.1:PORT for a local one")
set_property(SOURCE "${CMAKE_SOURCE_DIR}/processor/KelvoProcessor.cpp" APPEND PROPERTY
    COMPILE_DEFINITIONS "KELVO_LIBRARY_SERVICE=\"${KELVO_LIBRARY_SERVICE}\"")

# The processor's createEditor returning the editor; KelvoEditor itself is compiled with the windows (below), so
# that its tests link it from kelvo_ui.
set(KELVO_EDITOR_SOURCES
    ui/editor/KelvoEditorBridge.cpp
)
list(TRANSFORM KELVO_EDITOR_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")

# The interface toolkit: resources, typefaces, ink, backdrops, animation and the controls. GUI code only; the
# editor and the tools that draw (artwork, gallery) use it, the audio side never does.
set(KELVO_TOOLKIT_SOURCES
    ui/toolkit/EmbeddedResources.cpp
    ui/toolkit/UiImageCache.cpp
    ui/toolkit/Typefaces.cpp
    ui/toolkit/InkStrokes.cpp
    ui/toolkit/HoverAnimator.cpp
    ui/toolkit/BackgroundImages.cpp
    ui/toolkit/Backdrops.cpp
    ui/toolkit/WindowRenderer.cpp
    ui/toolkit/ValueText.cpp
    ui/toolkit/ParameterGestures.cpp
    ui/toolkit/ValueEditor.cpp
    ui/toolkit/SallowenLookAndFeel.cpp
    ui/toolkit/KelvoTooltipWindow.cpp
    ui/toolkit/IconButton.cpp
    ui/toolkit/KnobComponent.cpp
    ui/toolkit/FillSlider.cpp
    ui/toolkit/ChoiceStepper.cpp
)
list(TRANSFORM KELVO_TOOLKIT_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")

# The door windows, module rows, microphone controls, curve editors and the settings panel: built from the
# toolkit's pieces and compiled with it.
set(KELVO_WINDOWS_SOURCES
    ui/windows/MicFaderRow.cpp
    ui/windows/ModuleRow.cpp
    ui/windows/V2Window.cpp
    ui/windows/FinishWindow.cpp
    ui/windows/WorkbenchWindow.cpp
    ui/windows/MicBlendComponent.cpp
    ui/windows/MicGlyphs.cpp
    ui/windows/PianoRevealMap.cpp
    ui/windows/NoiseMacroKnob.cpp
    ui/windows/EnvelopeCurveEditor.cpp
    ui/editor/DoorButtons.cpp
    ui/editor/MomentStrip.cpp
    ui/editor/SigilDrawings.cpp
    ui/windows/VelocityCurveEditor.cpp
    ui/windows/ResponseWindow.cpp
    ui/editor/Readouts.cpp
    ui/editor/StatusBar.cpp
    ui/editor/KelvoKeyboardComponent.cpp
    ui/editor/KelvoKeyboardComponentX11.cpp
    ui/editor/LibraryBanner.cpp
    ui/windows/SettingsPanel.cpp
    ui/editor/SigilDrawer.cpp
    ui/editor/HouseDialog.cpp
    ui/editor/V2TopStrip.cpp
    ui/editor/IntroSplash.cpp
    ui/editor/FaceCharacter.cpp
    ui/editor/FaceView.cpp
    ui/editor/KelvoEditor.cpp
)
list(TRANSFORM KELVO_WINDOWS_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")
# It declares JUCE's X11 types, which need the X headers before JUCE's own: it compiles alone, without the
# precompiled JUCE headers.
set_source_files_properties("${CMAKE_SOURCE_DIR}/ui/editor/KelvoKeyboardComponentX11.cpp"
                            PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)

# The 58 files compiled into the program. The three fonts come from npm (tools/fonts/fetch-fonts.sh); the
# images and the resting text's boxes (where the film grain keeps clear of the editor's letters) are Kelvo's own,
# drawn and measured by tools/artwork.
set(KELVO_RESOURCE_FILES
    IBMPlexSans-Regular.ttf CormorantGaramond-Regular.ttf CormorantGaramond-Bold.ttf
    splash_1.png splash_2.png splash_3.png splash_4.png splash_5.png splash_bysallowen.png
    icon-prev.png icon-next.png icon-undo.png icon-redo.png icon-close.png
    dust-overlay.jpg paper-texture.jpg
    A1-rule.png A2-meter-tracks.png A3-floor-shadow.png A4-fader-tracks.png
    A5-underline-idle.png A5-underline-hover.png A5-underline-title.png A5-underline-readout.png
    A6-box.png A6-box-off.png A6-edge-on.png A6-edge-drag.png
    B1-slate.png B2-pill-on.png B2-pill-off.png B3-card-idle.png B3-card-active.png
    D2-tallenna-card.png D3-empty-bay.png E3-curve-axes.png F1-piano.png wordmark.png
    win-workbench.png win-response.png win-finish.png
    win-workbench-underline.png win-response-underline.png win-finish-underline.png
    sigil-kelvo.png sigil-hiljaa.png sigil-kirkas.png sigil-yo.png sigil-usva.png sigil-sade.png sigil-lumi.png
    sigil-iltarusko.png sigil-unohdus.png sigil-omat.png sigil-tallenna.png
    intro-background.jpg piano-top-down.png resting-text.txt
)
list(TRANSFORM KELVO_RESOURCE_FILES PREPEND "${CMAKE_SOURCE_DIR}/resources/")

# JUCE modules the audio side needs; the GUI modules come along because juce_audio_processors depends on them.
set(KELVO_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_dsp
    juce::juce_cryptography
)

# Module options used by every target that compiles JUCE. Keep them identical across targets.
set(KELVO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
)

pkg_check_modules(KELVO_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(KELVO_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg)

# System libraries that Debian's JUCE expects its consumers to link (its bundled copies are removed).
function(kelvo_link_system_libraries target)
    target_link_libraries(${target} PUBLIC PkgConfig::KELVO_CODECS PkgConfig::KELVO_CURL PkgConfig::KELVO_IMAGES)
endfunction()

# The downloader turns numbers from the network into integers: under AddressSanitizer a conversion that
# overflows stops the test that caused it (UndefinedBehaviorSanitizer's default set does not check it).
if(KELVO_SANITIZE STREQUAL "address")
    set_property(SOURCE
        "${CMAKE_SOURCE_DIR}/library/LibraryDownloader.cpp"
        "${CMAKE_SOURCE_DIR}/library/LibraryService.cpp"
        "${CMAKE_SOURCE_DIR}/library/LibraryTransfer.cpp"
        APPEND PROPERTY COMPILE_OPTIONS -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
    # JUCE's two widget modules come along only because the plug-in format's headers name the editor; no test of
    # this tree runs their code. Instrumented they took 200 of the tree's 560 s of CPU compiling JUCE, uninstrumented
    # 60. (Not in the ThreadSanitizer tree: there an uninstrumented copy of an inline atomic operation, which
    # the linker may pick for every caller, would hide a hand-over and report a race that is not there.)
    set_property(SOURCE
        "${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp"
        "${JUCE_MODULES_DIR}/juce_gui_extra/juce_gui_extra.cpp"
        APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
endif()

# Every one of our source files parses the same JUCE headers, in every build tree: each target that compiles them
# parses them once, into a precompiled header. JUCE's own module sources set their options before including the
# headers, so they must not get it.
file(GLOB KELVO_JUCE_MODULE_SOURCES "${JUCE_MODULES_DIR}/*/*.cpp" "${JUCE_MODULES_DIR}/*/*.c"
                                    "${JUCE_MODULES_DIR}/*/*.mm")
set_source_files_properties(${KELVO_JUCE_MODULE_SOURCES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                                    SKIP_UNITY_BUILD_INCLUSION ON)

function(kelvo_precompile_juce_headers target)
    target_precompile_headers(${target} PRIVATE
        <juce_audio_processors/juce_audio_processors.h> <juce_audio_formats/juce_audio_formats.h>
        <juce_dsp/juce_dsp.h>)
endfunction()

# Our sources compile in batches: every compiler run loads the precompiled JUCE headers and instantiates their
# templates again (about 4 s a file), so merging files saves that per merged file. A batch is one translation
# unit: file-local names (anonymous namespaces, statics, constants, using-declarations) must be unique across the
# target, and a macro a file defines is undefined at its end. JUCE's module sources set their own options before
# including the headers and always compile alone. CMake leaves out by itself any file with its own compile
# definitions or options (KelvoProcessor.cpp's service address; the downloader files under AddressSanitizer).
# Batches of 10: in the Release tree our 60 sources took 262 s of CPU compiled one by one, 83 s in batches of 4,
# 51 s in batches of 10 and 39 s in one batch per target. Ten keeps most of the gain while every batch still
# compiles in under 10 s, so an edit rebuilds quickly and the batches spread over the cores.
option(KELVO_UNITY_BUILD "Compile the audio side's and the toolkit's sources in batches" ON)
set(KELVO_UNITY_BATCH_SIZE 10 CACHE STRING "Most source files merged into one compiler run")

function(kelvo_unity_build target)
    if(KELVO_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KELVO_UNITY_BATCH_SIZE})
    endif()
endfunction()

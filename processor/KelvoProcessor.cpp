#include "processor/KelvoProcessor.h"
#include "engine/LibraryLocation.h"
#include "processor/ParameterAccess.h"
#include "processor/Settings.h"
#include <cmath>

#ifndef KELVO_LIBRARY_SERVICE
 #define KELVO_LIBRARY_SERVICE "https://library.kelvo.invalid"
#endif

namespace
{
    /** Master gain sits 15 dB above the parameter so that 0 dB on the knob drives the limiter comfortably. */
    constexpr float masterGainOffsetDb = 15.0f;
    /** Ramp of the master-gain smoother. */
    constexpr double masterGainRampSeconds = 0.02;
    /** Ramp of the soft-pedal smoother, stepped once per block. */
    constexpr double softPedalRampSeconds = 0.02;
    /** Smoothing of the published processing load: 10 % of each new block. */
    constexpr float cpuLoadSmoothing = 0.1f;
    /** With the una corda samples playing, the stage adds only this part of its change: the samples carry most. */
    constexpr float unaCordaWithSamples = 0.35f;
    /** Felt stage amount: this much at any volume when the felt is on, and as much again times volume². */
    constexpr float feltBase = 0.14f;
    /** MIDI reserve for the MTS-ESP filtering: 16 bytes per sample of the block plus some slack. */
    int mtsMidiReserveBytes (int blockSize) { return juce::jmax (2048, 16 * (blockSize + 256)); }

    /** A controller message (any channel), optionally of one controller number, read in place. */
    bool isController (const juce::MidiMessageMetadata& m, int number = -1) noexcept
    {
        return m.numBytes >= 3 && (m.data[0] & 0xf0) == 0xb0 && (number < 0 || m.data[1] == number);
    }

    /** The longest message a juce::MidiMessage holds in place; copying a longer one into it allocates. */
    constexpr int longestInPlaceMidiMessage = (int) sizeof (juce::uint8*);

    bool holdsLongMessages (const juce::MidiBuffer& midi) noexcept
    {
        for (const auto metadata : midi)
            if (metadata.numBytes > longestInPlaceMidiMessage)
                return true;
        return false;
    }

    /** Audio thread: target's events become source's, copied into target's own storage. The filters below only
        remove events, so the copy fits where the host's events were and never allocates; swapping buffers instead
        would hand the host's storage (of unknown room) to the reserved buffer, which could then grow. */
    void copyEventsInPlace (juce::MidiBuffer& target, const juce::MidiBuffer& source) noexcept
    {
        target.data.clearQuick();
        target.data.addArray (source.data.begin(), source.data.size());
    }

    float peakOf (const float* data, int n) noexcept
    {
        float peak = 0.0f;
        if (data != nullptr)
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (data[i]));
        return peak;
    }
}

//==============================================================================
KelvoProcessor::KelvoProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "Parameters", createParameterLayout()),
      libraryDownloader (KELVO_LIBRARY_SERVICE)
{
    // Tuning reaches the engine and every voice through one table.
    samplerEngine.setTuningTable (&tuningTable);

    // The players' banks and the layers decode into one budget, before anything loads.
    samplerEngine.decodeBudget = &decodeBudget;
    noiseLoopLoader.decodeBudget = &decodeBudget;
    atmosBedLoader.decodeBudget = &decodeBudget;
    textureSetLoader.decodeBudget = &decodeBudget;

    mtsEspClient.follow.store (readMtsFollowSetting(), std::memory_order_relaxed);
    tuningTable.setExternalSource (&mtsEspClient);

    if (const auto root = locateSampleLibrary(); root != juce::File())
    {
        samplerEngine.startLoading (root);
        loadLayerLibrary (root);
    }
    // A saved library the search passed over is away (a drive not mounted at this start, a folder emptied, unreadable
    // or part-way through a sync), whether another plays in its place or none: watched, so that the editor can say so
    // and take it again once it is back. Read after the search, which may have saved the library inside it.
    samplerEngine.followSavedLibrary (loadLibraryPathSetting());

    presetManager = std::make_unique<PresetManager> (parameters);
    // The starting moment is not an edit: copy its values into the state tree now (copyState flushes the
    // parameters, which would otherwise reach the tree on the state's timer, through the undo manager) and start
    // with an empty history, so the first undo takes back the player's first change.
    parameters.copyState();
    undoManager.clearUndoHistory();

    restoreSettleKick.function = [this] { forgetRestoreInUndoHistory(); };

    atmosBedKick.function = [this] { reloadAtmosBed(); };
    if (auto* p = parameters.getParameter ("atmosBed"))
        atmosBedAttachment = std::make_unique<juce::ParameterAttachment> (*p, [this] (float value)
        {
            const int index = juce::roundToInt (value);
            if (atmosBedIndex.exchange (index) != index)
                atmosBedKick.triggerAsyncUpdate();
        });

    textureSetKick.function = [this] { reloadTextureSet(); };
    if (auto* p = parameters.getParameter ("textureSet"))
        textureSetAttachment = std::make_unique<juce::ParameterAttachment> (*p, [this] (float value)
        {
            modWheelOverrideActive.store (false, std::memory_order_relaxed);
            const int index = juce::roundToInt (value);
            if (textureSetIndex.exchange (index) != index)
                textureSetKick.triggerAsyncUpdate();
        });

    if (getLayerLibraryRoot().isNotEmpty())
    {
        reloadAtmosBed();
        reloadTextureSet();
    }

    samplerEngine.texturePlayer = &texturePlayer;

    // The library found above may be installing already: the installation releases the grains through this pointer
    // on the loader thread, under the synthesiser's lock.
    {
        const juce::ScopedLock lock (samplerEngine.synth.getLock());
        samplerEngine.synth.grainTexturePlayer = &texturePlayer;
    }
}

KelvoProcessor::~KelvoProcessor()
{
    // A download's completion callback holds a weak reference: from here on it finds no processor.
    masterReference.clear();
    libraryDownloader.signalThreadShouldExit();

    // Detach the layer triggers first, so that no reload can start while members go away.
    atmosBedAttachment.reset();
    atmosBedKick.cancelPendingUpdate();
    textureSetAttachment.reset();
    textureSetKick.cancelPendingUpdate();
    restoreSettleKick.cancelPendingUpdate();
}

//==============================================================================
bool KelvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

bool KelvoProcessor::startLibraryDownload (const juce::File& targetFolder)
{
    if (libraryDownloader.isThreadRunning())
        return false;

    // The completion runs later on the message thread; by then the processor may be gone, so it holds only a
    // weak reference and does nothing without it.
    juce::WeakReference<KelvoProcessor> weakThis (this);
    auto completion = [weakThis] (juce::File folder)
    {
        if (auto* processor = weakThis.get())
        {
            // Taken by the same rule as a folder the user locates: one without a playable sample is not saved (it
            // would silence the piano at every start) and not loaded.
            if (! adoptLibraryFolder (folder))
            {
                juce::Logger::writeToLog ("Library download: the finished folder holds no playable sample; "
                                          "it is not used as the library: " + folder.getFullPathName());
                return;
            }
            processor->samplerEngine.startLoading (folder);
            processor->loadLayerLibrary (folder);
            processor->samplerEngine.followSavedLibrary (folder); // the saved library now, and the one that plays
        }
    };

    return libraryDownloader.startDownload (targetFolder, std::move (completion));
}

//==============================================================================
void KelvoProcessor::publishOutputPeaksForTests (float left, float right) noexcept
{
    outputPeakLeft.store (left);
    outputPeakRight.store (right);
}

void KelvoProcessor::publishLoadForTests (float load) noexcept
{
    cpuLoad.store (load);
}

void KelvoProcessor::publishMpeActiveForTests (bool active) noexcept
{
    samplerEngine.synth.mpeActive.store (active, std::memory_order_relaxed);
}

void KelvoProcessor::publishLibraryLoadForTests (int soundCount, bool loading, float progress) noexcept
{
    samplerEngine.soundCount.store (soundCount);
    samplerEngine.loading.store (loading);
    samplerEngine.loadProgress.store (progress);
}

void KelvoProcessor::publishDownloadForTests (DownloadState state, DownloadError error, juce::int64 bytesDone,
                                              juce::int64 bytesInFlight, juce::int64 totalBytes) noexcept
{
    // The code before the state, as the downloader itself publishes a failure.
    libraryDownloader.errorCode.store ((int) error);
    libraryDownloader.bytesDone.store (bytesDone);
    libraryDownloader.bytesInFlight.store (bytesInFlight);
    libraryDownloader.totalBytes.store (totalBytes);
    libraryDownloader.state.store ((int) state);
}

juce::String KelvoProcessor::getLayerLibraryRoot() const
{
    const juce::SpinLock::ScopedLockType lock (layerRootLock);
    return layerLibraryRoot;
}

void KelvoProcessor::loadLayerLibrary (const juce::File& root)
{
    noiseLoopLoader.restart (root.getChildFile ("noise"));
    {
        const juce::SpinLock::ScopedLockType lock (layerRootLock);
        layerLibraryRoot = root.getFullPathName();
    }
    reloadAtmosBed();
    reloadTextureSet();
}

namespace
{
    juce::String chosenLayerName (juce::AudioProcessorValueTreeState& state, const char* id)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (id)))
            if (choice->getIndex() > 0)
                return choice->choices[choice->getIndex()];
        return {};
    }
}

void KelvoProcessor::reloadAtmosBed()
{
    const auto root = getLayerLibraryRoot();
    if (root.isEmpty())
    {
        atmosBedIndex.store (-1);
        return;
    }

    const auto name = chosenLayerName (parameters, "atmosBed");
    atmosBedLoader.stop();
    if (name.isNotEmpty())
        atmosBedLoader.restart (juce::File (root).getChildFile ("atmos").getChildFile ("beds"), name);
    else
    {
        atmosBedPlayer.setLoop (nullptr);
        decodeBudget.release (DecodeSlot::atmosBed);
    }
}

void KelvoProcessor::reloadTextureSet()
{
    const auto root = getLayerLibraryRoot();
    if (root.isEmpty())
    {
        textureSetIndex.store (-1);
        return;
    }

    const auto name = chosenLayerName (parameters, "textureSet");
    textureSetLoader.stop();
    if (name.isNotEmpty())
        textureSetLoader.restart (juce::File (root).getChildFile ("atmos").getChildFile ("textures").getChildFile (name));
    else
    {
        texturePlayer.setTextureSet (nullptr);
        decodeBudget.release (DecodeSlot::textureSet);
    }
}

//==============================================================================
void applyCpuEcoMode (KelvoProcessor& processor, bool eco)
{
    processor.sympatheticResonance.ecoMode.store (eco, std::memory_order_relaxed);
    for (auto& shifter : processor.padLayer.shimmer.grainClouds)
        shifter.grainCount.store (eco ? 4 : GrainCloud::maxGrains, std::memory_order_relaxed);
    processor.texturePlayer.voiceCount.store (eco ? 8 : TexturePlayer::maxVoices, std::memory_order_relaxed);
    processor.samplerEngine.synth.voiceLimit.store (eco ? PianoSynthesiser::ecoVoices : PianoSynthesiser::maxVoices,
                                                    std::memory_order_relaxed);
}

void applyCpuEcoMode (KelvoProcessor& processor)
{
    applyCpuEcoMode (processor, readCpuEcoModeSetting());
}

void KelvoProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Hosts have been seen to announce 0 or negative block sizes; everything below divides by it.
    const int maxBlock = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const double fs = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 44100.0;
    // Hosts set these before preparing; a tool or test that only prepares gets the same rate in the block road.
    setRateAndBufferSizeDetails (fs, maxBlock);

    samplerEngine.prepare (fs);
    texturePlayer.prepare (fs, maxBlock);
    samplerEngine.synth.raindropPanTable = raindropGenerator.panTable.data();
    samplerEngine.synth.raindropLevel = &raindropGenerator.level;
    mtsFilteredMidi.ensureSize ((size_t) mtsMidiReserveBytes (maxBlock));
    raindropMidi.ensureSize ((size_t) mtsMidiReserveBytes (maxBlock) + RaindropGenerator::maxMidiBytesPerBlock (maxBlock, fs));
    sympatheticResonance.prepare (fs);
    finishChain.prepare (fs, maxBlock);
    ambientNoise.prepare (fs);
    for (auto* loop : { &vinylLoop, &tapeLoop, &roomLoop, &atmosBedPlayer })
        loop->prepare (fs, random);
    finishChain.setNoiseLoops (&vinylLoop, &tapeLoop);
    raindropGenerator.prepare (fs);
    padLayer.prepare (fs, maxBlock);
    nostalgiaStage.prepare (fs);
    toneLidStage.prepare (fs);
    feltStage.prepare (fs);
    unaCordaStage.prepare (fs);
    micPositionStage.prepare (fs);

    masterGainSmoother.reset (fs, masterGainRampSeconds);
    softPedalSmoother.reset (fs / maxBlock, softPedalRampSeconds);
    softPedalSmoother.setCurrentAndTargetValue (0.0f);
    random.setSeedRandomly();

    limiterLookahead = LookaheadLimiter::lookaheadForRate (fs);
    limiterDelayLeft.assign ((size_t) limiterLookahead, 0.0f);
    limiterDelayRight.assign ((size_t) limiterLookahead, 0.0f);
    limiterWritePos = 0;
    limiterGain = 1.0f;
    limiterWindow.prepare (limiterLookahead);
    levelFollower = 0.0f;

    setLatencySamples (finishChain.getLatencySamples() + limiterLookahead);

    applyCpuEcoMode (*this);
}

void KelvoProcessor::releaseResources()
{
    samplerEngine.stopStreaming();
    finishChain.reset();
}

//==============================================================================
void KelvoProcessor::setNonRealtime (bool renderingOffline) noexcept
{
    juce::AudioProcessor::setNonRealtime (renderingOffline);
    samplerEngine.streamer.offline.store (renderingOffline, std::memory_order_relaxed);
}

void KelvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const auto t0 = juce::Time::getHighResolutionTicks();

    const int n = buffer.getNumSamples();
    buffer.clear();

    // JUCE's keyboard state and synthesiser copy every event into a juce::MidiMessage, which allocates for a
    // long (system-exclusive) message. Nothing here reads those, so they are left out, through the reserved
    // buffer that the MTS-ESP filtering uses.
    if (holdsLongMessages (midi))
    {
        mtsFilteredMidi.clear();
        for (const auto metadata : midi)
            if (metadata.numBytes <= longestInPlaceMidiMessage)
                mtsFilteredMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        copyEventsInPlace (midi, mtsFilteredMidi);
    }

    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    // Events are read in place: copying a long (system-exclusive) message out of the buffer would allocate.
    for (const auto metadata : midi)
        if (isController (metadata))
            midiLearnManager.handleController (metadata.data[1], metadata.data[2]);

    if (mtsEspClient.hasMaster())
    {
        mtsFilteredMidi.clear();
        bool anyDropped = false;
        for (const auto metadata : midi)
        {
            const bool noteOn = metadata.numBytes >= 3 && (metadata.data[0] & 0xf0) == 0x90 && metadata.data[2] > 0;
            if (noteOn && mtsEspClient.shouldFilterNote (metadata.data[1]))
            {
                anyDropped = true;
                continue;
            }
            mtsFilteredMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        }
        if (anyDropped)
            copyEventsInPlace (midi, mtsFilteredMidi);
    }

    const bool raindropOn = ParameterAccess::read (parameters, "raindropOn", 0.0f) > 0.5f;

    // The generator adds its notes to the block's MIDI, and adding to the host's buffer may allocate (its room is
    // unknown). While the generator runs, the block therefore runs on raindropMidi, reserved in prepareToPlay with
    // room for the host's events and everything the generator may add; the host gets its own buffer back,
    // untouched, at the end of the block, and raindropMidi keeps the block's MIDI as the sampler played it.
    raindropMidi.clear();
    const bool onRaindropMidi = raindropOn || raindropWasOn;
    if (onRaindropMidi)
    {
        raindropMidi.addEvents (midi, 0, -1, 0);
        midi.swapWith (raindropMidi);
    }

    if (raindropWasOn && ! raindropOn)
        raindropGenerator.releaseAllNotes (midi);
    raindropWasOn = raindropOn;

    double bpm = 120.0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;

    if (raindropOn)
        raindropGenerator.process (midi, n, parameters, bpm);

    samplerEngine.streamer.offline.store (isNonRealtime(), std::memory_order_relaxed);
    samplerEngine.renderBlock (buffer, midi, parameters);

    float* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    if (left != nullptr && ! samplerEngine.hasMicFolders.load (std::memory_order_relaxed))
        micPositionStage.process (left, right, n, ParameterAccess::read (parameters, "micPosition", 0.0f));

    sympatheticResonance.process (buffer, samplerEngine.synth.isSustainDown(), samplerEngine.synth.heldKeys(),
                                  ParameterAccess::read (parameters, "sympatheticAmount", 0.0f));

    for (const auto metadata : midi)
        if (isController (metadata, 67))
            softPedalSmoother.setTargetValue ((float) metadata.data[2] / 127.0f);
    const float soft = softPedalSmoother.getNextValue();

    if (left != nullptr)
    {
        const float unaCorda = unaCordaAmount (ParameterAccess::read (parameters, "unaCorda", 0.0f), soft,
                                               samplerEngine.synth.isUsingUnaCordaSamples());
        // Called with every amount, 0.001 or below too: the stage leaves such a block alone unless it is fading out.
        unaCordaStage.process (left, right, n, unaCorda);

        toneLidStage.process (left, right, n, ParameterAccess::read (parameters, "tone", 0.5f), (int) ParameterAccess::read (parameters, "lidPosition", 0.0f));

        feltStage.process (left, right, n, feltAmount (ParameterAccess::read (parameters, "feltOn", 0.0f),
                                                       ParameterAccess::read (parameters, "feltVolume", 0.6f)));
    }

    const float followerBefore = levelFollower;
    levelFollower = WarmthStage::followLevel (buffer, getSampleRate(), levelFollower);
    const float warmth = ParameterAccess::read (parameters, "warmthMacro", 0.0f);
    WarmthStage::process (buffer, warmthBefore, warmth, followerBefore, levelFollower);
    warmthBefore = warmth;

    const float atmosphere = ParameterAccess::read (parameters, "atmosphereMacro", 0.0f);
    padLayer.enabled = ParameterAccess::read (parameters, "padOn", 0.0f) > 0.5f || atmosphere > 0.0001f;
    if (padLayer.enabled || ! padLayer.isSilent())
        padLayer.process (buffer, parameters);

    if (atmosBedPlayer.hasLoop())
    {
        const float level = ParameterAccess::read (parameters, "atmosLevel", 0.5f);
        atmosBedPlayer.renderBlock (buffer, level * level * 0.125f, random);
    }

    for (const auto metadata : midi)
        if (isController (metadata, 1))
        {
            modWheelIntensity = (float) metadata.data[2] / 127.0f;
            modWheelOverrideActive.store (true, std::memory_order_relaxed);
        }

    const float textureIntensity = currentTextureIntensity();
    const float textureLevel = ParameterAccess::read (parameters, "textureLevel", 0.5f);
    texturePlayer.renderBlock (buffer, textureLevel * textureLevel * 0.35f, ParameterAccess::read (parameters, "detune", 0.0f),
                               textureIntensity, ParameterAccess::read (parameters, "textureAttack", 1.2f), ParameterAccess::read (parameters, "textureRelease", 3.5f));

    if (ParameterAccess::has (parameters, "nostalgiaMacro"))
    {
        const float m = juce::jlimit (0.0f, 1.0f, ParameterAccess::read (parameters, "nostalgiaMacro", 0.0f));
        if (m >= 0.001f && buffer.getNumChannels() > 0 && n > 0)
            nostalgiaStage.process (buffer, m);
    }

    finishChain.process (buffer, parameters, bpm);

    masterGainSmoother.setTargetValue (juce::Decibels::decibelsToGain (ParameterAccess::read (parameters, "masterGain", 0.0f) + masterGainOffsetDb));
    for (int i = 0; i < n; ++i)
    {
        const float g = masterGainSmoother.getNextValue();
        if (left != nullptr)
            left[i] *= g;
        if (right != nullptr)
            right[i] *= g;
    }

    const float ambient = ParameterAccess::read (parameters, "ambientNoise", 0.0f) * ParameterAccess::read (parameters, "ambientNoiseOn", 1.0f);
    const float a = ambient * ambient * ambient * 0.354f;
    if (roomLoop.hasLoop())
        roomLoop.renderBlock (buffer, a * 0.253f, random);
    else if (a > 0.001f)
        ambientNoise.render (buffer, a * 0.185f, random);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    LookaheadLimiter::process (left, right, n, (float) getSampleRate(), limiterLookahead,
                               limiterDelayLeft, limiterDelayRight, limiterWritePos, limiterGain, limiterWindow);

    outputPeakLeft.store (peakOf (left, n));
    outputPeakRight.store (peakOf (right, n));

    // A block without samples (hosts send them) has no time to measure against: the road's fixed cost over a
    // near-zero duration would read as a load of hundreds. The figure stays as the last real block left it.
    if (n > 0)
    {
        const auto t1 = juce::Time::getHighResolutionTicks();
        const double elapsed = (double) (t1 - t0) / (double) juce::Time::getHighResolutionTicksPerSecond();
        const double duration = std::max (1e-9, n / std::max (1.0, getSampleRate()));
        const float load = (float) (elapsed / duration);
        cpuLoad.store (smoothedLoad (cpuLoad.load(), load));
    }

    if (onRaindropMidi)
        midi.swapWith (raindropMidi);
}

float KelvoProcessor::unaCordaAmount (float parameter, float softPedal, bool usingUnaCordaSamples) noexcept
{
    const float amount = std::max (parameter, softPedal);
    return usingUnaCordaSamples ? amount * unaCordaWithSamples : amount;
}

float KelvoProcessor::feltAmount (float feltOn, float feltVolume) noexcept
{
    return feltOn > 0.5f ? feltBase * feltVolume * feltVolume + feltBase : 0.0f;
}

float KelvoProcessor::smoothedLoad (float previous, float measured) noexcept
{
    return cpuLoadSmoothing * measured + (1.0f - cpuLoadSmoothing) * previous;
}

float KelvoProcessor::currentTextureIntensity() noexcept
{
    return modWheelOverrideActive.load (std::memory_order_relaxed)
               ? modWheelIntensity : ParameterAccess::read (parameters, "textureIntensity", 0.7f);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoProcessor();
}

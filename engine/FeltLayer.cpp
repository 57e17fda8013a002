#include "engine/FeltLayer.h"
#include "engine/LoaderThread.h"
#include "engine/PlayerBankFiles.h"
#include "engine/SampleFiles.h"
#include <cmath>

namespace
{
    /** Root notes of the low, mid and high recordings. */
    constexpr int registerRootNotes[FeltBank::numRegisters] = { 36, 60, 84 };
    /** A file that reports no rate is taken to be a 96 kHz recording, as the library's are. */
    constexpr double defaultFileRate = 96000.0;
    /** A felt sound is short: no more than this much of a file is kept. */
    constexpr double maxFileSeconds = 2.0;
    /** Shorter files are fragments, not felt recordings. */
    constexpr double minFileSeconds = 0.45;
    constexpr int minFileFrames = 4;
    /** Edges of every recording are faded so that no file starts or stops with a click. */
    constexpr double feltFadeInSeconds = 0.003;
    constexpr double feltFadeOutSeconds = 0.02;
    /** The loudest mid-register recording is scaled to this peak; the mix level is set against it. */
    constexpr float feltNormalisedPeak = 0.12f;
    /** A mid register quieter than this is silence, which no gain can bring to level. */
    constexpr float minimumPeakToNormalise = 0.00001f;

    /** Upper velocity ("v" number of the file name) of layers 0 to 3; above the last is layer 4. */
    constexpr int layerTopVelocity[] = { 30, 55, 84, 104 };

    /** The host rate before preparation, or when the host gives none. */
    constexpr double fallbackRate = 48000.0;

    /** Random variation of each note: up to +-0.15 semitone of detune, up to 0.8 dB of brightness and
        +-0.7 dB of level, so that repeated notes never sound stamped out. */
    constexpr float detuneRange = 0.3f;
    constexpr float brightRangeDb = 0.8f;
    constexpr float levelJitterRangeDb = 1.4f;
    /** Velocity tilts the felt from 4 dB darker (softest) to 4 dB brighter (hardest). */
    constexpr float velocityTiltRangeDb = 8.0f;
    /** A soft note's felt is up to 18 dB quieter, along a curve that stays near full level for firm notes. */
    constexpr float velocityGainRangeDb = 18.0f;
    constexpr float velocityGainCurve = 1.25f;
    /** Velocities of the layer positions: layer position p = (velocity - 0.1) / 0.2, up to layer 3. */
    constexpr float layerVelocityStart = 0.1f;
    constexpr float layerVelocityWidth = 0.2f;
    constexpr float maxLayerPosition = 3.0f;
    /** Closer than this to a layer, the neighbour's share is inaudible and no second voice is started. */
    constexpr float blendEdge = 0.02f;

    /** The recording follows the played pitch only a little (0.15 semitone per semitone, at most 3), so that a
        few registers cover the keyboard and the felt never turns into a chipmunk or a growl. */
    constexpr float pitchFollow = 0.15f;
    constexpr float maxPitchShift = 3.0f;
    /** A recording shifted down loses brightness; the tilt gives back 1.6 dB per semitone. */
    constexpr float downShiftBrightDbPerSemitone = 1.6f;
    constexpr float minTiltDb = -6.0f;
    constexpr float maxTiltDb = 9.0f;
    /** Tilts smaller than this are not worth the filter. */
    constexpr float minTiltDbApplied = 0.05f;
    /** Corner of the tilt: the one-pole low-pass at 450 Hz (2 pi 450 = 2827.4333 rad/s). */
    constexpr double tiltCornerRadians = 2827.4333;
    /** Level of the felt layer against the piano at full felt gain. */
    constexpr float feltLevel = 0.098f;
    /** A blend share this small is not worth a voice. */
    constexpr float minWeight = 0.001f;
    /** Each voice fades in over 1 to 2.5 ms (random), so that overlapping onsets do not click alike. */
    constexpr double minFadeInSeconds = 0.001;
    constexpr double fadeInRandomSeconds = 0.0015;
    /** A released felt voice fades with a time constant of 0.25 s plus 0.2 s at full velocity. */
    constexpr double releaseBaseSeconds = 0.25;
    constexpr double releaseVelocitySeconds = 0.2;
    /** A voice below this gain is inaudible and ends. */
    constexpr float silentFeltGain = 0.00001f;

    float unitFromBits (juce::uint32 x, int shift) noexcept
    {
        return (float) ((x >> shift) & 1023u) / 1023.0f;
    }

    int layerForName (const juce::String& name)
    {
        const int v = name.indexOfChar ('v');
        if (v < 0)
            return 2;

        int n = 0;
        for (int i = v + 1; i < std::min (v + 4, name.length()) && juce::CharacterFunctions::isDigit (name[i]); ++i)
            n = n * 10 + (name[i] - '0');

        for (int layer = 0; layer < 4; ++layer)
            if (n <= layerTopVelocity[layer])
                return layer;
        return 4;
    }

    int registerForName (const juce::String& name)
    {
        if (name.contains ("low"))
            return 0;
        if (name.contains ("high"))
            return 2;
        return 1;
    }

    /** trunc(seconds x rate), at most limit (so that no rate a file claims can overflow the count). */
    int framesFor (double seconds, double rate, int limit) noexcept
    {
        return (int) std::min ((double) limit, std::floor (seconds * rate));
    }
}

//==============================================================================
FeltBank* scanFeltFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread,
                          DecodeBudget* decodeBudget)
{
    if (! folder.isDirectory())
        return nullptr;

    auto sampleFolder = folder.getChildFile ("close");
    if (! sampleFolder.isDirectory())
        sampleFolder = folder.getChildFile ("omni");
    if (! sampleFolder.isDirectory())
        sampleFolder = folder;

    auto bank = std::make_unique<FeltBank>();
    float midPeak = 0.0f;
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::felt, lifelineOf (thread));

    for (const auto& file : listSampleFiles (sampleFolder))
    {
        if (loaderAskedToExit (thread))
            return nullptr;

        const auto name = file.getFileNameWithoutExtension().toLowerCase();
        const int registerIndex = registerForName (name);
        const int layer = layerForName (name);

        auto reader = openBankFile (formats, file);
        if (reader == nullptr)
            continue;

        const int frames = bankFileFrameLimit (*reader, maxFileSeconds);
        if (frames < minFileFrames || (double) frames < std::floor (minFileSeconds * reader->sampleRate))
            continue;

        FeltSample sample;
        if (! readBankFile (*reader, frames, sample.audio, budget, file))
            continue;
        sample.sampleRate = reader->sampleRate > 0.0 ? reader->sampleRate : defaultFileRate;
        sample.rootNote = registerRootNotes[registerIndex];

        const int fadeIn = framesFor (feltFadeInSeconds, sample.sampleRate, frames / 4);
        if (fadeIn >= 1)
            sample.audio.applyGainRamp (0, fadeIn, 0.0f, 1.0f);
        const int fadeOut = framesFor (feltFadeOutSeconds, sample.sampleRate, frames / 2);
        if (fadeOut > 0)
            sample.audio.applyGainRamp (frames - fadeOut, fadeOut, 1.0f, 0.0f);

        if (registerIndex == 1)
            for (int c = 0; c < sample.audio.getNumChannels(); ++c)
                midPeak = std::max (midPeak, sample.audio.getMagnitude (c, 0, frames));

        bank->lists[(size_t) FeltBank::listIndex (registerIndex, layer)].push_back (std::move (sample));
        bank->loaded = true;
    }

    if (! bank->loaded)
        return nullptr;

    // Mid-register recordings set the level; a bank without them keeps its own.
    if (midPeak > minimumPeakToNormalise)
    {
        const float scale = feltNormalisedPeak / midPeak;
        for (auto& list : bank->lists)
            for (auto& sample : list)
                sample.audio.applyGain (scale);
    }

    budget.keep();
    return bank.release();
}

FeltListChoice pickFeltList (const FeltBank& bank, int wantedLayer) noexcept
{
    const int wanted = juce::jlimit (0, FeltBank::numLayers - 1, wantedLayer);

    for (const int registerIndex : { 1, 0, 2 })
    {
        const auto tryLayer = [&] (int layer) -> FeltListChoice
        {
            const auto& list = bank.lists[(size_t) FeltBank::listIndex (registerIndex, layer)];
            return list.empty() ? FeltListChoice {} : FeltListChoice { &list, registerIndex, layer };
        };

        for (int layer = wanted; layer >= 0; --layer)
            if (auto choice = tryLayer (layer); choice.list != nullptr)
                return choice;
        for (int layer = wanted + 1; layer < FeltBank::numLayers; ++layer)
            if (auto choice = tryLayer (layer); choice.list != nullptr)
                return choice;
    }
    return {};
}

//==============================================================================
void FeltLayerPlayer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : fallbackRate;
    for (auto& voice : voices)
        voice.active = false;
}

void FeltLayerPlayer::trigger (int note, float velocity, float feltGain) noexcept
{
    honourReleaseRequests();

    const auto* current = bank.current.load (std::memory_order_relaxed);
    if (current == nullptr)
        return;

    const juce::uint32 x = nextRandom();
    const float u = unitFromBits (x, 8);
    const float w = unitFromBits (x, 18);

    // A velocity that is not a number plays as the softest.
    const float o = std::isfinite (velocity) ? juce::jlimit (0.0f, 1.0f, velocity) : 0.0f;

    FeltNoteParameters parameters;
    parameters.note = note;
    parameters.detune = (w - 0.5f) * detuneRange;
    parameters.bright = u * brightRangeDb;
    parameters.velocity = o;
    parameters.velocityTilt = velocityTiltRangeDb * o - velocityTiltRangeDb * 0.5f;
    parameters.velocityGain = std::pow (10.0f, -velocityGainRangeDb * std::pow (1.0f - o, velocityGainCurve) / 20.0f);
    parameters.levelJitter = (u - 0.5f) * levelJitterRangeDb;
    parameters.feltGain = feltGain;

    const float p = juce::jlimit (0.0f, maxLayerPosition, (o - layerVelocityStart) / layerVelocityWidth);
    const int s = (int) p;
    const int s2 = std::min (s + 1, FeltBank::numLayers - 1);
    const float f = p - (float) s;

    const auto a = pickFeltList (*current, s);
    const auto b = pickFeltList (*current, s2);

    if (a.list == b.list || f < blendEdge || s2 == s)
    {
        startVoice (a, 1.0f, parameters);
    }
    else if (f > 1.0f - blendEdge)
    {
        startVoice (b, 1.0f, parameters);
    }
    else
    {
        const float angle = f * juce::MathConstants<float>::halfPi;
        startVoice (a, std::cos (angle), parameters);
        startVoice (b, std::sin (angle), parameters);
    }
}

void FeltLayerPlayer::startVoice (const FeltListChoice& choice, float weight, const FeltNoteParameters& parameters) noexcept
{
    if (choice.list == nullptr || choice.list->empty() || ! (weight > minWeight))
        return;

    const auto& list = *choice.list;
    auto& cycle = listIndex[(size_t) FeltBank::listIndex (choice.registerIndex, choice.layer)];
    cycle = (juce::uint8) ((cycle + 1) % (int) list.size());
    const auto& sample = list[(size_t) cycle];

    const float shift = parameters.detune
                      + juce::jlimit (-maxPitchShift, maxPitchShift, (float) (parameters.note - sample.rootNote) * pitchFollow);
    const double rateRatio = sampleRate > 0.0 ? sample.sampleRate / sampleRate : 1.0;
    const double step = rateRatio * std::pow (2.0, (double) shift / 12.0);

    const float tiltDb = juce::jlimit (minTiltDb, maxTiltDb,
                                       std::max (-shift, 0.0f) * downShiftBrightDbPerSemitone
                                           + parameters.bright + parameters.velocityTilt);

    if (sample.audio.getNumSamples() <= 0 || sample.audio.getNumChannels() <= 0)
        return;

    const float gain = parameters.feltGain * feltLevel * parameters.velocityGain * weight
                     * std::pow (10.0f, parameters.levelJitter / 20.0f);
    if (! (gain > 0.0f))
        return;

    // The first free voice; with none free, the one furthest through its sample (the lower on a tie).
    int chosen = -1;
    for (int i = 0; i < numVoices && chosen < 0; ++i)
        if (! voices[(size_t) i].active)
            chosen = i;

    if (chosen < 0)
    {
        double furthest = -1.0;
        for (int i = 0; i < numVoices; ++i)
        {
            const auto& v = voices[(size_t) i];
            const int frames = v.sample != nullptr ? v.sample->audio.getNumSamples() : 0;
            const double progress = frames > 0 ? v.position / (double) frames : 1.0;
            if (progress > furthest)
            {
                furthest = progress;
                chosen = i;
            }
        }
    }

    auto& voice = voices[(size_t) juce::jmax (0, chosen)];

    if (std::abs (tiltDb) > minTiltDbApplied)
    {
        voice.tiltAmount = std::pow (10.0f, tiltDb / 20.0f) - 1.0f;
        voice.tiltCoeff = (float) (1.0 - std::exp (-tiltCornerRadians / sampleRate));
    }
    else
    {
        voice.tiltAmount = 0.0f;
        voice.tiltCoeff = 0.0f;
    }

    const juce::uint32 x = nextRandom();
    voice.fadeInFrames = (int) ((((x >> 10) & 1023u) * fadeInRandomSeconds / 1023.0 + minFadeInSeconds) * sampleRate);

    voice.active = true;
    voice.delay = eventOffset;
    voice.sample = &sample;
    voice.position = 0.0;
    voice.step = step;
    voice.gain = gain;
    voice.tiltState = { 0.0f, 0.0f };
    voice.note = parameters.note;
    voice.velocity = parameters.velocity;
    voice.releaseFactor = 1.0f;
    voice.count = 0;
}

void FeltLayerPlayer::releaseNote (int note) noexcept
{
    honourReleaseRequests();
    releaseVoicesOf (note);
}

void FeltLayerPlayer::releaseVoicesOf (int note) noexcept
{
    if (note < 0)
        return;

    for (auto& voice : voices)
        if (voice.active && voice.note == note)
            voice.releaseFactor = (float) std::exp (-1.0 / ((releaseVelocitySeconds * voice.velocity + releaseBaseSeconds) * sampleRate));
}

void FeltLayerPlayer::requestRelease (int note) noexcept
{
    if (note < 0 || note > 127)
        return;
    releaseRequests[(size_t) (note >> 5)].fetch_or (1u << (note & 31), std::memory_order_release);
}

void FeltLayerPlayer::honourReleaseRequests() noexcept
{
    for (size_t word = 0; word < releaseRequests.size(); ++word)
    {
        if (releaseRequests[word].load (std::memory_order_relaxed) == 0)
            continue;

        auto bits = releaseRequests[word].exchange (0, std::memory_order_acquire);
        for (int bit = 0; bits != 0; ++bit, bits >>= 1)
            if ((bits & 1u) != 0)
                releaseVoicesOf ((int) word * 32 + bit);
    }
}

void FeltLayerPlayer::renderBlock (juce::AudioBuffer<float>& output) noexcept
{
    bank.adoptParkOnly ([this] (FeltBank*, FeltBank*) noexcept
    {
        for (auto& voice : voices)
        {
            voice.active = false;
            voice.sample = nullptr;
        }
    });

    honourReleaseRequests();

    const int n = output.getNumSamples();
    const int c = output.getNumChannels();
    float* out0 = c > 0 ? output.getWritePointer (0) : nullptr;
    float* out1 = c > 1 ? output.getWritePointer (1) : nullptr;

    for (auto& voice : voices)
    {
        if (! voice.active)
            continue;
        if (voice.sample == nullptr)
        {
            voice.active = false;
            continue;
        }

        const auto& audio = voice.sample->audio;
        const int length = audio.getNumSamples();
        const int channels = audio.getNumChannels();
        const float* in0 = channels > 0 ? audio.getReadPointer (0) : nullptr;
        const float* in1 = channels > 1 ? audio.getReadPointer (1) : nullptr;
        const bool stereo = out1 != nullptr && in1 != nullptr;

        int frame = 0;
        if (voice.delay > 0)
        {
            const int skip = std::min (n, voice.delay);
            frame = skip;
            voice.delay -= skip;
        }

        const auto read = [length] (const float* data, double position) noexcept
        {
            const int i0 = (int) position;
            const int i1 = std::min (i0 + 1, length - 1);
            const float t = (float) (position - (double) i0);
            return data[i0] + (data[i1] - data[i0]) * t;
        };

        const auto tilt = [&voice] (float x, float& state) noexcept
        {
            const float lp = state + (x - state) * voice.tiltCoeff;
            state = lp;
            return x + (x - lp) * voice.tiltAmount;
        };

        for (; frame < n; ++frame)
        {
            if (in0 == nullptr || voice.position >= (double) (length - 1))
            {
                voice.active = false;
                break;
            }

            float level = voice.gain;
            if (voice.count < voice.fadeInFrames)
                level *= (float) voice.count / (float) voice.fadeInFrames;

            float left = read (in0, voice.position) * level;
            if (voice.tiltAmount != 0.0f)
                left = tilt (left, voice.tiltState[0]);

            if (stereo)
            {
                float right = read (in1, voice.position) * level;
                if (voice.tiltAmount != 0.0f)
                    right = tilt (right, voice.tiltState[1]);
                out0[frame] += left;
                out1[frame] += right;
            }
            else
            {
                if (out0 != nullptr)
                    out0[frame] += left;
                if (out1 != nullptr)
                    out1[frame] += left;
            }

            if (voice.releaseFactor < 1.0f)
            {
                voice.gain *= voice.releaseFactor;
                if (voice.gain < silentFeltGain)
                {
                    voice.active = false;
                    break;
                }
            }

            voice.position += voice.step;
            ++voice.count;
        }
    }
}

// Loading a library on the "SampleLoader" thread: scanning the layout, decoding the preloaded heads (in
// parallel for large bank folders) and measuring onsets and loudness for the installation.

#include "engine/SamplerEngine.h"
#include "engine/LoaderThread.h"
#include "engine/SampleFileStream.h"
#include "processor/UserFiles.h"
#include <cmath>
#include <functional>
#include <cstdlib>
#include <map>
#include <vector>
#if JUCE_LINUX
 #include <sched.h>
#endif

namespace
{
    constexpr int numBanks = 5;
    const char* const micFolderNames[PianoSound::numMics] = { "close", "overhead", "room" };

    /** Length in frames of a file, cut at the longest a file may be used. */
    juce::int64 cappedLength (const juce::AudioFormatReader& reader, double maxSeconds)
    {
        if (reader.lengthInSamples < 0)
            return 0;
        const double rate = juce::jlimit (8000.0, 384000.0, reader.sampleRate);
        return std::min (reader.lengthInSamples, (juce::int64) (std::max (0.0, maxSeconds) * rate));
    }

    int clampedChannels (const juce::AudioFormatReader& reader)
    {
        return juce::jlimit (1, 8, (int) reader.numChannels);
    }

    /** Reads frames 0 .. head length - 1 of the file into a freshly sized head. A successful read writes every frame
        (JUCE's readers zero what lies beyond the data they find), so the head is not cleared beforehand: that would
        touch all of its fresh memory a second time. A failed read writes nothing, and the head is then cleared. */
    void readWholeHead (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& head)
    {
        if (! reader.read (&head, 0, head.getNumSamples(), 0, true, true))
            head.clear();
    }

    /** A NaN or infinity in a file becomes a silent sample of its head (the streamer does the same for the rest).
        Integer samples always convert to finite floats, so only readers of floating-point data need the pass. */
    void clearNonFiniteHead (const juce::AudioFormatReader& reader, juce::AudioBuffer<float>& head)
    {
        if (! reader.usesFloatingPointData)
            return;
        for (int c = 0; c < head.getNumChannels(); ++c)
            clearNonFiniteSamples (head.getWritePointer (c), head.getNumSamples());
    }

    /** Room for the heads of a bank folder's entries as most libraries have them: two channels of the full preload
        length for every microphone file that will be opened. Heads with more channels than that go to memory of
        their own once the store is full; what is left over is handed back after the load. */
    size_t headStoreEstimate (const BankListing& listing, int micMask)
    {
        constexpr size_t typicalChannels = 2;
        constexpr size_t paddingFloats = 16 * typicalChannels; // each channel starts on a cache line
        size_t files = 0;
        for (const auto& entry : listing.entries)
        {
            const juce::String* paths[PianoSound::numMics] = { &entry.path, &entry.overheadPath, &entry.roomPath };
            for (int m = 0; m < PianoSound::numMics; ++m)
                if ((micMask & (1 << m)) != 0 && paths[m]->isNotEmpty())
                    ++files;
        }
        return files * (typicalChannels * (size_t) SamplerEngine::preloadFrames + paddingFloats);
    }
}

//==============================================================================
namespace OnsetDetection
{
    /** Onsets are looked for on this grid of window starts. */
    constexpr int onsetStep = 8;
    /** A window reaching this fraction of the loudest window's energy holds the onset. */
    constexpr double onsetEnergyFraction = 0.01;
    /** Below this the loudest window is silence: no onset. */
    constexpr double onsetSilentEnergy = 1.0e-18;

    /** The mono mix of frame t, as the channels' float sum over their count; channels 0 takes the count given. */
    template <int channels>
    inline float monoFrame (const float* const* data, int t, int channelCount) noexcept
    {
        const int count = channels > 0 ? channels : channelCount;
        float sum = 0.0f;
        for (int c = 0; c < count; ++c)
            sum += data[c][t];
        return sum / (float) count;
    }

    /** The running energy sum E[t] (E[0] = 0, E[t + 1] = E[t] + x[t]^2 in double) taken at the window starts s and
        ends s + w of the grid: starts[i] = E[i * step], ends[i] = E[i * step + w], for the given number of windows.
        Only those points are kept, and nothing past the last window's end is summed. */
    template <int channels>
    void gridEnergies (const float* const* data, int channelCount, int window, int windows, double* starts, double* ends) noexcept
    {
        const int last = (windows - 1) * onsetStep + window;
        double e = 0.0;

        for (int t = 0;; ++t)
        {
            if (t % onsetStep == 0 && t / onsetStep < windows)
                starts[t / onsetStep] = e;
            if (t >= window && (t - window) % onsetStep == 0)
                ends[(t - window) / onsetStep] = e;
            if (t == last)
                break;

            const float x = monoFrame<channels> (data, t, channelCount);
            e += (double) x * x;
        }
    }
}

void detectOnset (PianoSound& sound, int mic, double sampleRate, OnsetScratch& scratch)
{
    using namespace OnsetDetection;
    sound.onset[(size_t) mic] = -1;
    const auto& head = sound.heads[(size_t) mic];
    const int frames = head.getNumSamples();
    const int channels = head.getNumChannels();
    const int window = std::max (8, (int) (sampleRate * 0.001)); // one millisecond

    if (frames < 2 * window || channels < 1)
        return;

    // Window starts s = 0, step, 2 step, ... with s + window <= frames.
    const int windows = (frames - window) / onsetStep + 1;
    if (scratch.energy.size() < 2 * (size_t) windows)
        scratch.energy.resize (2 * (size_t) windows); // grows only; every entry used is written below
    double* starts = scratch.energy.data();
    double* ends = starts + windows;

    const float* const* data = head.getArrayOfReadPointers();
    switch (channels)
    {
        case 1:  gridEnergies<1> (data, channels, window, windows, starts, ends); break;
        case 2:  gridEnergies<2> (data, channels, window, windows, starts, ends); break;
        default: gridEnergies<0> (data, channels, window, windows, starts, ends); break;
    }

    double loudest = 0.0;
    for (int i = 0; i < windows; ++i)
        loudest = std::max (loudest, ends[i] - starts[i]);

    if (loudest > onsetSilentEnergy)
        for (int i = 0; i < windows; ++i)
            if (ends[i] - starts[i] >= onsetEnergyFraction * loudest)
            {
                sound.onset[(size_t) mic] = i * onsetStep;
                return;
            }
}

void detectOnset (PianoSound& sound, int mic, double sampleRate)
{
    OnsetScratch scratch;
    detectOnset (sound, mic, sampleRate, scratch);
}

void loadHeadFromReader (PianoSound& sound, juce::AudioFormatReader& reader, int mic, double maxSeconds, bool mono,
                         OnsetScratch* scratch)
{
    const auto length = (int) cappedLength (reader, maxSeconds);
    const int channels = mono ? 1 : clampedChannels (reader);
    auto& head = sound.heads[(size_t) mic];
    head.setSize (channels, length);
    if (length > 0)
        readWholeHead (reader, head); // a one-channel head takes the first channel only
    clearNonFiniteHead (reader, head);

    sound.micFrames[(size_t) mic] = length;
    sound.hasMic[(size_t) mic] = true;
    if (! mono && reader.numChannels > 1)
        sound.isStereo = true;
    if (scratch != nullptr)
        detectOnset (sound, mic, reader.sampleRate, *scratch);
    else
        detectOnset (sound, mic, reader.sampleRate);
}

int peakOnsetIndex (const PianoSound& sound, int mic)
{
    const auto& head = sound.heads[(size_t) mic];
    const int frames = head.getNumSamples();
    const int channels = head.getNumChannels();
    if (frames <= 255 || channels < 1)
        return -1;

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, head.getMagnitude (c, 0, frames));
    if (peak <= 0.000001f)
        return -1;

    for (int t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c)
            if (std::abs (head.getSample (c, t)) >= 0.05f * peak)
                return t;
    return -1;
}

double headRms (const PianoSound& sound, int mic, int start, int count)
{
    const auto& head = sound.heads[(size_t) mic];
    const int channels = head.getNumChannels();
    if (channels < 1 || count < 1)
        return 0.0;

    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int t = start; t < start + count; ++t)
        {
            const double x = head.getSample (c, t);
            sum += x * x;
        }
    return std::sqrt (sum / ((double) channels * count));
}

void matchPedalBankLoudness (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds)
{
    std::map<std::pair<int, int>, PianoSound*> reference;
    for (auto* s : sounds)
        if (auto* p = dynamic_cast<PianoSound*> (s); p != nullptr && p->bank == 0 && p->roundRobin == 1)
            reference[{ p->rootNote, p->velocity }] = p;

    constexpr int maxCompareFrames = 38400; // 0.8 s at 48 kHz
    constexpr int minCompareFrames = 256;

    for (auto* s : sounds)
    {
        auto* pedal = dynamic_cast<PianoSound*> (s);
        if (pedal == nullptr || pedal->bank != 1)
            continue;
        const auto match = reference.find ({ pedal->rootNote, pedal->velocity });
        if (match == reference.end())
            continue;
        const auto* normal = match->second;

        for (int m = 0; m < PianoSound::numMics; ++m)
        {
            if (! pedal->hasMic[(size_t) m] || ! normal->hasMic[(size_t) m])
                continue;
            const int a = peakOnsetIndex (*pedal, m);
            const int b = peakOnsetIndex (*normal, m);
            if (a < 0 || b < 0)
                continue;
            const int n = std::min ({ normal->heads[(size_t) m].getNumSamples() - b,
                                      pedal->heads[(size_t) m].getNumSamples() - a, maxCompareFrames });
            if (n < minCompareFrames)
                continue;
            const double v = headRms (*pedal, m, a, n);
            const double w = headRms (*normal, m, b, n);
            if (v > 0.000001 && w > 0.000001)
                pedal->micLevel[(size_t) m] = (float) juce::jlimit (0.05, 4.0, w / v);
        }
    }
}

//==============================================================================
int SamplerEngine::poolThreadsForCores (int cores) noexcept
{
    return juce::jlimit (2, 8, cores - 1);
}

int SamplerEngine::usableCores() noexcept
{
   #if JUCE_LINUX
    // JUCE counts every core of the machine; a process pinned to a few (taskset, a container's cpuset) would start
    // a pool sized for all of them on the few it has, and starve the message and audio threads while it loads.
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
   #endif
    return juce::SystemStats::getNumCpus();
}

SamplerEngine::LoadThread::LoadThread (SamplerEngine& engineIn, juce::File rootIn, juce::String mainBankIn)
    : LoaderThread ("SampleLoader", engineIn.decodeBudget), engine (&engineIn), root (std::move (rootIn)),
      mainBank (std::move (mainBankIn)), micMask (engineIn.micMask), decodeThreads (engineIn.decodeThreads) {}

void SamplerEngine::LoadThread::run()
{
    // A root whose path is not UTF-8 is treated as missing: JUCE garbles the names beneath it (see hasUtf8Path).
    if (! root.isDirectory() || ! hasUtf8Path (root))
    {
        whileOwned ([this] { engine->loading.store (false); });
        return;
    }

    LibraryScan scan;
    const LoadContext context { this, formatManager, micMask, decodeThreads, decodeBudget, engine, this };
    const bool layered = root.getChildFile (mainBank).getChildFile ("close").isDirectory()
                      || root.getChildFile ("normal").getChildFile ("close").isDirectory();
    const bool ok = layered ? scanLibrary (context, root, mainBank, scan)
                            : scanFlatLibrary (context, root, scan);

    // A load the engine gave up on installs nothing and leaves the flags to the load that replaced it.
    whileOwned ([&]
    {
        if (ok && ! threadShouldExit())
            engine->installLibrary (scan);

        engine->loading.store (false);
        engine->loadProgress.store (1.0f);
    });
}

void SamplerEngine::LoadContext::publishProgress (float fraction) const
{
    if (thread == nullptr)
        return;
    if (loader != nullptr)
        loader->whileOwned ([&] { engine->loadProgress.store (fraction); });
    else
        engine->loadProgress.store (fraction);
}

SamplerEngine::LoadContext SamplerEngine::callerContext (const juce::Thread* thread)
{
    return { thread, formatManager, micMask, decodeThreads, decodeBudget, this, nullptr };
}

bool SamplerEngine::startLoading (const juce::File& root)
{
    // Made before the old one goes, so that the new thread object is never taken for the old one.
    auto next = std::make_unique<LoadThread> (*this, root, "normal");
    stopLoaderThread (std::move (loadThread));

    loadsStarted.fetch_add (1);
    loading.store (true);
    loadProgress.store (0.0f);
    loadThread = std::move (next);
    libraryWatch.watch (root, LibraryWatch::Role::playing);
    return loadThread->startThread (juce::Thread::Priority::normal);
}

//==============================================================================
struct SamplerEngine::BankLoad
{
    const BankListing& listing;
    int bank;
    const juce::Thread* thread;
    int count;
    HeadStore::Ptr heads;
    std::vector<PianoSound::Ptr> results;
    std::atomic<int> next { 0 };
    std::atomic<int> done { 0 };
};

void SamplerEngine::loadSample (const LoadContext& context, BankLoad& load, int index, juce::AudioFormatManager& formats,
                                OnsetScratch& onsetScratch)
{
    const auto& entry = load.listing.entries.getReference (index);
    const auto& range = load.listing.ranges.getReference (index);
    std::unique_ptr<juce::AudioFormatReader> closeReader (openSampleFileReader (formats, juce::File (entry.path)));
    if (closeReader == nullptr)
        return;

    PianoSound::Ptr sound (new PianoSound (juce::File (entry.path).getFileNameWithoutExtension(), entry.note,
                                           range.notes.low, range.notes.high, range.velocities.low, range.velocities.high));
    const juce::String paths[PianoSound::numMics] = { entry.path, entry.overheadPath, entry.roomPath };

    for (int m = 0; m < PianoSound::numMics; ++m)
    {
        if ((context.micMask & (1 << m)) == 0 || paths[m].isEmpty())
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader (m == 0 ? std::move (closeReader)
                                                                : openSampleFileReader (formats, juce::File (paths[m])));
        if (reader == nullptr)
            continue;

        const auto length = cappedLength (*reader, maxFileSeconds);
        const int channels = clampedChannels (*reader);
        const int head = (int) std::min<juce::int64> (length, preloadFrames);

        sound->sizeHead (m, channels, head, load.heads.get());
        auto& buffer = sound->heads[(size_t) m];
        if (head > 0)
            readWholeHead (*reader, buffer);

        // The content the head came from, which the streamer reads on from; a file written while its head was read
        // holds no one content, and is skipped as an unreadable one is. One whose mode, owner, links or times alone
        // changed meanwhile still holds it, under its new stamp.
        auto* file = sampleFileStreamOf (*reader);

        if (file != nullptr && ! file->stillHolds (file->openedContent()))
        {
            buffer.setSize (0, 0);
            if (m == 0)
                return;
            continue;
        }

        const auto content = file != nullptr ? file->confirmedStamp() : FileStamp();
        const auto digest = file != nullptr ? file->readDigest() : ContentDigest();

        clearNonFiniteHead (*reader, buffer);

        sound->hasMic[(size_t) m] = true;
        if (channels > 1)
            sound->isStereo = true;
        detectOnset (*sound, m, reader->sampleRate, onsetScratch);

        sound->hasStream[(size_t) m] = true;
        sound->streams[(size_t) m] = { paths[m], reader->sampleRate, channels, length, content, digest };
        sound->micFrames[(size_t) m] = (int) length;
        sound->sampleRate = reader->sampleRate;
    }

    sound->micCount = 0;
    sound->refMic = 0;
    for (int m = PianoSound::numMics - 1; m >= 0; --m)
        if (sound->hasMic[(size_t) m])
        {
            sound->refMic = m;
            ++sound->micCount;
        }

    if (sound->micCount == 0)
    {
        sound->lowNote = 128; // applies to no note
        sound->highNote = 0;
    }

    sound->roundRobin = std::max (1, entry.roundRobin);
    sound->bank = load.bank;
    sound->velocity = entry.velocity;
    load.results[(size_t) index] = sound;

    const int done = load.done.fetch_add (1) + 1;
    if (load.count > 0)
        context.publishProgress ((float) done / (float) load.count);
}

namespace
{
    /** A thread of the loader's decoding pool: runs its job once and ends. */
    class DecodeWorker final : public juce::Thread
    {
    public:
        explicit DecodeWorker (std::function<void()> jobToRun)
            : juce::Thread ("KelvoDecodePool"), job (std::move (jobToRun)) {}

        void run() override { job(); }

    private:
        const std::function<void()> job;
    };
}

bool SamplerEngine::loadSamplesParallel (const LoadContext& context, const juce::File& bankFolder, int bank, LibraryScan& scan)
{
    const auto* thread = context.thread;
    const auto listing = listBankFolder (bankFolder, thread, bank == 1);
    if (listing.entries.isEmpty() || loaderAskedToExit (thread))
        return false;

    BankLoad load { listing, bank, thread, listing.entries.size(), new HeadStore (headStoreEstimate (listing, context.micMask)), {} };
    load.results.resize ((size_t) load.count);

    if (load.count >= parallelLoadThreshold && thread != nullptr)
    {
        const int threads = context.decodeThreads > 0 ? context.decodeThreads : poolThreadsForCores (usableCores());
        const auto job = [&context, &load]
        {
            const ReadsStopWith readsStop (*load.thread); // a file that takes minutes ends with the loader's stop
            juce::AudioFormatManager formats; // readers are not shared between jobs
            formats.registerBasicFormats();
            OnsetScratch onsetScratch;        // nor is the onset detection's working memory
            for (int i = load.next.fetch_add (1); i < load.count && ! loaderAskedToExit (load.thread); i = load.next.fetch_add (1))
                loadSample (context, load, i, formats, onsetScratch);
        };

        // The decoding pool: threads - 1 workers of the bank's own, each running the job once, and the loader itself.
        // Not a juce::ThreadPool, whose destructor gives its idle threads 500 ms to end and then kills them by force
        // wherever they are (on a busy machine a thread may not run within that). A worker ends when the entries run
        // out or the loader is asked to stop. The loader waits for its workers to end without a bound of its own:
        // they work in its memory (the listing, the results, its formats' context), and one stuck in a read holds
        // the loader, whose owner's wait is the bounded one (stopLoaderThread), leaving both behind.
        std::vector<std::unique_ptr<DecodeWorker>> workers;
        for (int j = 1; j < threads; ++j)
        {
            workers.push_back (std::make_unique<DecodeWorker> (job));
            if (! workers.back()->startThread (juce::Thread::Priority::normal))
                workers.pop_back(); // the loader and the others take its share
        }

        job();

        for (auto& worker : workers)
            worker->waitForThreadToExit (-1);
    }
    else
    {
        OnsetScratch onsetScratch;
        for (int i = 0; i < load.count && ! loaderAskedToExit (thread); ++i)
            loadSample (context, load, i, context.formats, onsetScratch);
    }

    if (loaderAskedToExit (thread))
        return false; // the sounds made so far go with the results, and the store with the last of them

    load.heads->trim();

    for (auto& sound : load.results)
        if (sound != nullptr)
            scan.sounds.add (sound.get());
    return true;
}

bool SamplerEngine::scanLibrary (const juce::File& root, const juce::String& mainBank, LibraryScan& scan, const juce::Thread* thread)
{
    return scanLibrary (callerContext (thread), root, mainBank, scan);
}

bool SamplerEngine::scanLibrary (const LoadContext& context, const juce::File& root, const juce::String& mainBank, LibraryScan& scan)
{
    const auto* thread = context.thread;
    if (! loadSamplesParallel (context, root.getChildFile (mainBank), 0, scan))
        return false;

    if (root.getChildFile ("sustainpedal/close").isDirectory()
        && loadSamplesParallel (context, root.getChildFile ("sustainpedal"), 1, scan))
        scan.hasPedalBank = true;

    if (scan.hasPedalBank)
        matchPedalBankLoudness (scan.sounds);

    struct Extra { const char* folder; int bank; bool LibraryScan::* flag; };
    for (const auto& extra : { Extra { "unacorda", 2, &LibraryScan::hasUnaCordaBank },
                               Extra { "halfspeed", 3, &LibraryScan::hasHalfSpeedBank },
                               Extra { "vinyl", 4, &LibraryScan::hasVinylBank } })
        if (root.getChildFile (extra.folder).getChildFile ("close").isDirectory()
            && loadSamplesParallel (context, root.getChildFile (extra.folder), extra.bank, scan))
            scan.*(extra.flag) = true;

    const auto inside = root.getChildFile ("mechanical");
    const auto mechanical = inside.isDirectory() ? inside : root.getParentDirectory().getChildFile ("Mechanical");
    auto& formats = context.formats;
    scan.mechanicalBank.reset (scanMechanicalFolder (mechanical, formats, thread, context.decodeBudget));
    scan.movementBank.reset (scanMovementFolder (mechanical.getChildFile ("movement"), formats, thread, context.decodeBudget));
    scan.feltBank.reset (scanFeltFolder (mechanical.getChildFile ("felt"), formats, thread, context.decodeBudget));

    if (root.getChildFile ("release").isDirectory())
        scan.releaseBank.reset (scanReleaseFolder (root.getChildFile ("release"), formats, context.micMask, thread,
                                                   context.decodeBudget));

    if (loaderAskedToExit (thread))
        return false;

    scan.multiMic = true;
    return ! scan.sounds.isEmpty();
}

bool SamplerEngine::scanFlatLibrary (const juce::File& root, LibraryScan& scan, const juce::Thread* thread)
{
    return scanFlatLibrary (callerContext (thread), root, scan);
}

bool SamplerEngine::scanFlatLibrary (const LoadContext& context, const juce::File& root, LibraryScan& scan)
{
    const auto* thread = context.thread;
    if (! root.isDirectory())
        return false;

    const auto listing = listFlatFolder (root);
    const int total = listing.entries.size();
    OnsetScratch onsetScratch;
    int counted = 0;
    for (const auto& k : listing.entries)
    {
        if (loaderAskedToExit (thread))
            return false;
        ++counted;

        // Opened as every sample file is: whatever lies at the path now, only a regular file opens.
        const auto reader = openSampleFileReader (context.formats, k.file);
        if (reader != nullptr)
        {
            PianoSound::Ptr sound (new PianoSound (k.file.getFileNameWithoutExtension(), k.note,
                                                   k.range.notes.low, k.range.notes.high,
                                                   k.range.velocities.low, k.range.velocities.high));
            sound->sampleRate = reader->sampleRate;
            loadHeadFromReader (*sound, *reader, 0, flatSampleSeconds, true, &onsetScratch);
            sound->refMic = 0;
            sound->micCount = 1;
            sound->isStereo = false;
            scan.sounds.add (sound.get());
        }

        context.publishProgress ((float) counted / (float) total);
    }

    // With the loading thread, so that a stop ends it too and the budget is reached through the thread's lifeline.
    scan.mechanicalBank.reset (scanMechanicalFolder (root.getParentDirectory().getChildFile ("Mechanical"), context.formats,
                                                     thread, context.decodeBudget));
    scan.multiMic = false;
    return ! scan.sounds.isEmpty();
}

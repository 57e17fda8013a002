// The audio thread's real-time safety, checked on what it really does: with the guard armed around processBlock
// (tests/support/RealtimeGuard.h), a dense piece with pedals, MPE bends and controller sweeps is rendered on the
// real test library while every parameter moves between blocks and every layer and finishing unit is switched
// on; and the audio thread renders on while other threads install a library, load a moment and restore a
// session. After the first blocks nothing may allocate, free, lock, wait or touch a file there, apart from the
// few exceptions the design allows, which are listed below by name with their reason.

#include "support/ProcessorHarness.h"
#include "support/RealtimeGuard.h"
#include "engine/SampleFileStream.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

using kelvo::test::RealtimeGuard;
using Kind = RealtimeGuard::Kind;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int maxBlock = 256;
    /** Blocks rendered before the guard is armed: first-use set-up (lazy tables, first stream fills) may happen
        there. */
    constexpr int warmUpBlocks = 8;
    /** Seconds of the dense opening. */
    constexpr double pieceSeconds = 6.0;
    /** Rendered after the last note starts: its note-off and the layers' tails. */
    constexpr double tailSeconds = 1.0;

    //==============================================================================
    /** An exception the design allows on the audio thread. It matches an event of one of its kinds whose stack
        holds the frames of `chain` in a row (each frame containing its text), the first of them among the
        innermost `depth` frames of the event (guard frames left out); or, when `object` is set, an event on
        that object (a lock's address). */
    struct Allowance
    {
        const char* name;
        const char* reason;
        std::vector<Kind> kinds;
        std::vector<std::string> chain;
        int depth = 4;
        const void* object = nullptr;

        bool matches (const RealtimeGuard::Event& event, const std::vector<std::string>& frames) const
        {
            if (std::find (kinds.begin(), kinds.end(), event.kind) == kinds.end())
                return false;
            if (object != nullptr)
                return event.object == object;
            for (size_t start = 0; start < (size_t) depth && start + chain.size() <= frames.size(); ++start)
            {
                bool all = true;
                for (size_t i = 0; i < chain.size() && all; ++i)
                    all = frames[start + i].find (chain[i]) != std::string::npos;
                if (all)
                    return true;
            }
            return false;
        }
    };

    std::vector<Allowance> allowancesFor (KelvoProcessor& p)
    {
        return {
            { "synthesiser lock",
              "each block renders the voices under JUCE's synthesiser lock, which a library installation takes on "
              "the loader thread only for its array exchange; note events take the same (recursive) lock",
              { Kind::lock }, {}, 0, &p.samplerEngine.synth.getLock() },
            { "on-screen keyboard lock",
              "JUCE's keyboard state merges the notes played on the editor's keyboard under its own lock, held "
              "for the merge only",
              { Kind::lock }, { "juce::MidiKeyboardState::processNextMidiBuffer" }, 2 },
            { "loop player frees a dropped loop",
              "when all four retired entries of its hand-over slot are still taken, the loop player frees the "
              "loop it drops itself",
              { Kind::deallocation }, { "LoopPlayer::renderBlock" }, 6 },
            { "streamer frees a replaced path",
              "when the streamer's 256-entry release ring is full, a stream slot's old path is released by the "
              "voice that takes the slot",
              { Kind::deallocation }, { "DiskStreamer::acquireStream" }, 6 },
            { "MTS-ESP filtering of more MIDI than reserved",
              "the filtered MIDI buffer is reserved in prepareToPlay for the announced block size (16 bytes a "
              "sample and some slack) and grows when a block carries more, as a block longer than announced may",
              { Kind::allocation, Kind::deallocation }, { "juce::MidiBuffer::addEvent", "KelvoProcessor::processBlock" }, 4 },
            { "offline wait for the streams",
              "while the host renders offline the engine wakes the streamer and waits until the streams are filled",
              { Kind::lock, Kind::wait }, { "DiskStreamer::waitForStreams" }, 6 },
        };
    }

    //==============================================================================
    /** Sorts what the guard recorded during one armed stretch into allowed events (counted per allowance) and
        violations (kept with their stacks, counted per distinct stack). Runs unarmed. */
    struct Verdict
    {
        std::map<std::string, std::int64_t> allowed;
        std::map<std::string, std::int64_t> violations;
        std::int64_t lost = 0; // counted beyond the guard's capacity, stacks unknown

        void collect (const std::vector<Allowance>& allowances)
        {
            const int kept = RealtimeGuard::numKept();
            lost += RealtimeGuard::count() - kept;
            for (int i = 0; i < kept; ++i)
            {
                const auto& event = RealtimeGuard::kept (i);
                // The same stack comes back block after block: symbolise each distinct one once.
                const bool onObject = event.kind == Kind::lock || event.kind == Kind::wait;
                Key key { event.kind, std::vector<void*> (event.frames, event.frames + event.numFrames),
                          onObject ? event.object : nullptr };
                auto known = seen.find (key);
                if (known == seen.end())
                    known = seen.emplace (std::move (key), classify (event, allowances)).first;
                if (known->second.allowed)
                    ++allowed[known->second.text];
                else
                    ++violations[known->second.text];
            }
            RealtimeGuard::clear();
        }

        std::string report() const
        {
            std::ostringstream out;
            for (const auto& [stack, count] : violations)
                out << count << " x " << stack << "\n";
            if (lost > 0)
                out << lost << " further events beyond the guard's capacity\n";
            return out.str();
        }

        bool clean() const { return violations.empty() && lost == 0; }

    private:
        struct Outcome
        {
            bool allowed;
            std::string text; // the allowance's name, or the event's description
        };
        using Key = std::tuple<Kind, std::vector<void*>, const void*>;
        std::map<Key, Outcome> seen;

        static Outcome classify (const RealtimeGuard::Event& event, const std::vector<Allowance>& allowances)
        {
            const auto frames = RealtimeGuard::symbolise (event);
            for (const auto& a : allowances)
                if (a.matches (event, frames))
                    return { true, a.name };
            return { false, RealtimeGuard::describe (event) };
        }
    };

    //==============================================================================
    /** The dense opening: a left-hand figure in sixteenths, right-hand chords and a fast melody above them, MPE
        notes on member channels with bends and pressure, and the pedals and controllers sweeping throughout. */
    std::vector<kelvo::test::TimedMidi> denseOpening (double seconds)
    {
        using juce::MidiMessage;
        std::vector<kelvo::test::TimedMidi> events;
        auto note = [&events] (double at, double length, int channel, int key, int velocity)
        {
            events.push_back ({ at, MidiMessage::noteOn (channel, key, (juce::uint8) velocity) });
            events.push_back ({ at + length, MidiMessage::noteOff (channel, key) });
        };

        const double sixteenth = 60.0 / 132.0 / 4.0;
        const int figure[] = { 36, 43, 48, 52, 55, 52, 48, 43 };
        int step = 0;
        for (double t = 0.0; t < seconds; t += sixteenth, ++step)
            note (t, sixteenth * 3.0, 1, figure[step % 8] + (step / 32 % 3) * 2, 50 + (step * 37) % 60);

        const int chords[][4] = { { 60, 64, 67, 72 }, { 62, 65, 69, 74 }, { 59, 62, 67, 71 }, { 57, 60, 64, 69 } };
        int c = 0;
        for (double t = 0.05; t < seconds; t += 0.45, ++c)
            for (int k = 0; k < 4; ++k)
                note (t + k * 0.004, 0.4, 1, chords[c % 4][k], 70 + (c * 13 + k * 7) % 50);

        int m = 0;
        for (double t = 0.02; t < seconds; t += sixteenth / 2.0, ++m)
            note (t, sixteenth * 0.9, 1, 72 + (m * 5) % 24, 30 + (m * 29) % 97);

        // MPE: member channels 2..8, each note bent and pressed while it sounds.
        int member = 0;
        for (double t = 0.3; t < seconds; t += 0.23, ++member)
        {
            const int channel = 2 + member % 7;
            const int key = 60 + (member * 7) % 30;
            note (t, 0.6, channel, key, 90);
            for (int k = 0; k < 30; ++k)
            {
                const double at = t + k * 0.02;
                events.push_back ({ at, MidiMessage::pitchWheel (channel, 8192 + (int) (6000.0 * std::sin (k * 0.4))) });
                events.push_back ({ at + 0.001, MidiMessage::channelPressureChange (channel, (k * 9) % 128) });
            }
        }

        // Pedals and controllers on channel 1.
        for (double t = 0.0; t < seconds; t += 0.01)
        {
            const int i = (int) std::lround (t * 100.0);
            const int sustain = (int) (t / 1.2) % 2 == 0 ? 127 : (i % 40 < 20 ? 0 : 64);
            events.push_back ({ t, MidiMessage::controllerEvent (1, 64, sustain) });
            events.push_back ({ t, MidiMessage::controllerEvent (1, 67, (int) (63.5 + 63.5 * std::sin (t * 2.1))) });
            events.push_back ({ t, MidiMessage::controllerEvent (1, 1, (int) (63.5 + 63.5 * std::sin (t * 3.3))) });
            events.push_back ({ t, MidiMessage::controllerEvent (1, 11, (i * 3) % 128) });
            events.push_back ({ t, MidiMessage::controllerEvent (1, 20, (i * 5) % 128) }); // MIDI-learned below
            events.push_back ({ t, MidiMessage::pitchWheel (1, 8192 + (int) (4000.0 * std::sin (t * 5.0))) });
            if (i % 50 == 0)
                events.push_back ({ t, MidiMessage::controllerEvent (1, 66, (i / 50) % 2 == 0 ? 127 : 0) });
        }

        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
        return events;
    }

    /** Block sizes a host may send up to the announced maximum, in turn. */
    constexpr int blockSizes[] = { 256, 200, 64, 1, 256, 129, 32, 256 };

    //==============================================================================
    /** Units and layers that must be on for the whole render, apart from short off windows that exercise their
        fades. */
    const char* const switches[] = { "reverbOn", "delayOn", "satOn", "filterOn", "chorusOn", "lofiOn", "compOn",
                                     "raindropOn", "padOn", "feltOn", "keyNoiseOn", "pedalNoiseOn", "movementOn",
                                     "damperNoiseOn", "ambientNoiseOn", "tapeNoiseOn", "pedalBankOn", "mpeMode" };
    /** Amounts that switch a stage on when above zero: kept well above it. */
    const char* const macros[] = { "warmthMacro", "nostalgiaMacro", "atmosphereMacro", "unaCorda", "textureLevel",
                                   "atmosLevel", "sympatheticAmount", "raindropLevel", "padMix", "ambientNoise",
                                   "tapeNoise", "lofiAmount" };

    bool listed (const juce::String& id, const char* const* ids, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (id == ids[i])
                return true;
        return false;
    }

    /** Moves every parameter through its object, as the message thread does when the user or host changes it.
        Returns how many it moved. */
    int moveEveryParameter (KelvoProcessor& p, int block)
    {
        int moved = 0;
        const auto& all = p.getParameters();
        for (int i = 0; i < all.size(); ++i)
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
            if (parameter == nullptr)
                continue;
            const auto id = parameter->getParameterID();
            float value;
            if (listed (id, switches, std::size (switches)))
                value = (block + i * 7) % 97 < 3 ? 0.0f : 1.0f;
            else if (id == "masterGain")
                value = 0.3f + 0.1f * std::sin ((float) block * 0.05f);
            else if (listed (id, macros, std::size (macros)))
                value = 0.65f + 0.3f * std::sin ((float) block * 0.031f + (float) i);
            else
                value = 0.5f + 0.48f * std::sin ((float) block * (0.013f + 0.0007f * (float) i) + (float) i);
            parameter->setValueNotifyingHost (value);
            ++moved;
        }
        return moved;
    }

    /** A small stereo noise loop for the loop players, as a loader would decode it. */
    LayerLoop* makeLoop (int seed)
    {
        auto* loop = new LayerLoop();
        loop->sampleRate = 44100.0;
        loop->buffer.setSize (2, 22050);
        juce::Random r (seed);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < loop->buffer.getNumSamples(); ++i)
                loop->buffer.setSample (ch, i, r.nextFloat() * 0.2f - 0.1f);
        return loop;
    }

    TextureSet* makeTextureSet()
    {
        // Three slots spread over the keyboard; the others play their nearest.
        auto* set = new TextureSet();
        for (int s = 0; s < 3; ++s)
        {
            auto slot = std::make_unique<TextureSlot>();
            slot->buffer.setSize (2, 24000);
            for (int i = 0; i < slot->buffer.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    slot->buffer.setSample (ch, i, 0.2f * std::sin ((float) i * 0.03f * (float) (s + 1)));
            slot->sampleRate = 48000.0;
            slot->note = TextureSet::firstNote + TextureSet::noteStep * (s * 10);
            slot->loopEnd = slot->buffer.getNumSamples();
            set->slots[(size_t) (s * 10)] = std::move (slot);
        }
        set->updateNearest();
        return set;
    }

    /** Hands every layer something to play, from the message thread (no loader of these players runs). */
    void feedLayers (KelvoProcessor& p, int seed)
    {
        p.atmosBedPlayer.setLoop (makeLoop (seed));
        p.vinylLoop.setLoop (makeLoop (seed + 1));
        p.tapeLoop.setLoop (makeLoop (seed + 2));
        p.roomLoop.setLoop (makeLoop (seed + 3));
        p.texturePlayer.setTextureSet (makeTextureSet());
    }

    /** The fake MTS-ESP library of the client tests, which every processor of this process loads (a client
        loads its library once per process). Its master stays disconnected except where a test connects it. */
    class FakeMtsMaster
    {
    public:
        FakeMtsMaster() : handle (dlopen (KELVO_FAKE_MTS_PATH, RTLD_NOW | RTLD_LOCAL))
        {
            if (handle == nullptr)
                return;
            setMaster = reinterpret_cast<void (*) (bool)> (dlsym (handle, "fakeMts_setMaster"));
            setNoteCents = reinterpret_cast<void (*) (int, double)> (dlsym (handle, "fakeMts_setNoteCents"));
            setFiltered = reinterpret_cast<void (*) (int, bool)> (dlsym (handle, "fakeMts_setFiltered"));
        }

        ~FakeMtsMaster()
        {
            if (setMaster != nullptr)
                setMaster (false);
            if (handle != nullptr)
                dlclose (handle);
        }

        bool ok() const { return setMaster != nullptr && setNoteCents != nullptr && setFiltered != nullptr; }

        void (*setMaster) (bool) = nullptr;
        void (*setNoteCents) (int, double) = nullptr;
        void (*setFiltered) (int, bool) = nullptr;

    private:
        void* handle = nullptr;
    };

    /** A processor with the real test library installed, prepared as a host prepares it for real-time (or, with
        offline set, for offline) rendering, its layers fed and MIDI learn armed. */
    std::unique_ptr<KelvoProcessor> makeRealtimeProcessor (const juce::File& library, bool offline = false)
    {
        setenv ("KELVO_MTS_LIBRARY", KELVO_FAKE_MTS_PATH, 1);
        auto p = std::make_unique<KelvoProcessor>();
        p->samplerEngine.startLoading (library);
        EXPECT_TRUE (kelvo::test::waitFor ([&] { return ! p->samplerEngine.loading.load(); }, 60000));
        p->setNonRealtime (offline);
        p->prepareToPlay (sampleRate, maxBlock);
        feedLayers (*p, 1);
        // Controller 20 drives the reverb mix through MIDI learn: the audio thread hands its values over.
        p->midiLearnManager.armLearn ("reverbMix");
        return p;
    }

    /** The host's MIDI buffer, reserved once as a host does, so that generated notes fit without growing it. */
    juce::MidiBuffer hostMidiBuffer()
    {
        juce::MidiBuffer midi;
        midi.ensureSize (64 * 1024);
        return midi;
    }

    float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getMagnitude (0, buffer.getNumSamples());
    }
}

//==============================================================================
// The guard itself: each kind of event is seen on an armed thread, and nothing on an unarmed one.
namespace
{
    void* volatile sink = nullptr; // keeps the compiler from eliding an allocation and its free

    struct alignas (128) OverAligned
    {
        float data[32];
    };

    struct GuardCase
    {
        const char* name;
        Kind kind;
        std::function<void()> action;
    };
}

TEST (RealtimeGuard, SeesEachKindOnlyOnAnArmedThread)
{
    const auto tempFile = juce::File::createTempFile ("guard");
    ASSERT_TRUE (tempFile.replaceWithText ("some bytes to read"));
    const auto path = tempFile.getFullPathName().toStdString();

    std::mutex mutex;
    std::shared_mutex sharedMutex;
    std::condition_variable condition;
    juce::CriticalSection section;

    const GuardCase cases[] = {
        { "operator new", Kind::allocation, [] { sink = new int (1); delete (int*) sink; } },
        { "operator new[]", Kind::allocation, [] { sink = new float[64]; delete[] (float*) sink; } },
        { "aligned operator new", Kind::allocation, [] { sink = new OverAligned(); delete (OverAligned*) sink; } },
        { "operator delete", Kind::deallocation, [] { sink = new int (1); delete (int*) sink; } },
        { "malloc", Kind::allocation, [] { sink = std::malloc (16); std::free (sink); } },
        { "calloc", Kind::allocation, [] { sink = std::calloc (4, 16); std::free (sink); } },
        { "realloc", Kind::allocation, [] { sink = std::realloc (nullptr, 16); std::free (sink); } },
        { "posix_memalign", Kind::allocation, [] { void* p = nullptr; if (posix_memalign (&p, 64, 64) == 0) sink = p; std::free (sink); } },
        { "aligned_alloc", Kind::allocation, [] { sink = std::aligned_alloc (64, 64); std::free (sink); } },
        { "free", Kind::deallocation, [] { sink = std::malloc (16); std::free (sink); } },
        { "juce::String", Kind::allocation, [] { juce::String text ("long enough not to be a literal"); text << 42; } },
        { "std::mutex", Kind::lock, [&] { const std::lock_guard<std::mutex> lock (mutex); } },
        { "std::shared_mutex shared", Kind::lock, [&] { const std::shared_lock<std::shared_mutex> lock (sharedMutex); } },
        { "std::shared_mutex unique", Kind::lock, [&] { const std::unique_lock<std::shared_mutex> lock (sharedMutex); } },
        { "juce::CriticalSection", Kind::lock, [&] { const juce::ScopedLock lock (section); } },
        { "juce::CriticalSection try-lock", Kind::lock, [&] { const juce::ScopedTryLock lock (section); } },
        { "condition wait", Kind::wait, [&] { std::unique_lock<std::mutex> lock (mutex); condition.wait_for (lock, std::chrono::microseconds (10)); } },
        { "juce::WaitableEvent", Kind::wait, [] { juce::WaitableEvent event; event.wait (1); } },
        { "open", Kind::fileOpen, [&] { const int fd = ::open (path.c_str(), O_RDONLY); if (fd >= 0) ::close (fd); } },
        { "fopen", Kind::fileOpen, [&] { if (auto* f = std::fopen (path.c_str(), "r")) std::fclose (f); } },
        { "read", Kind::fileRead, [&] { const int fd = ::open (path.c_str(), O_RDONLY); char b[4]; if (fd >= 0) { [[maybe_unused]] auto r = ::read (fd, b, 4); ::close (fd); } } },
        { "pread", Kind::fileRead, [&] { const int fd = ::open (path.c_str(), O_RDONLY); char b[4]; if (fd >= 0) { [[maybe_unused]] auto r = ::pread (fd, b, 4, 2); ::close (fd); } } },
        { "fread", Kind::fileRead, [&] { if (auto* f = std::fopen (path.c_str(), "r")) { char b[4]; [[maybe_unused]] auto r = std::fread (b, 1, 4, f); std::fclose (f); } } },
        { "juce::FileInputStream", Kind::fileRead, [&] { juce::FileInputStream in (tempFile); char b[4]; in.read (b, 4); } },
    };

    for (const auto& c : cases)
    {
        RealtimeGuard::clear();
        c.action();
        EXPECT_EQ (RealtimeGuard::count(), 0) << c.name << ": counted on an unarmed thread";

        RealtimeGuard::clear();
        RealtimeGuard::arm();
        c.action();
        RealtimeGuard::disarm();
        EXPECT_GE (RealtimeGuard::count (c.kind), 1) << c.name << ": not counted as " << RealtimeGuard::kindName (c.kind);
        ASSERT_GE (RealtimeGuard::numKept(), 1) << c.name;
        EXPECT_FALSE (RealtimeGuard::symbolise (RealtimeGuard::kept (0)).empty()) << c.name << ": no stack";
    }
    RealtimeGuard::clear();
    tempFile.deleteFile();
}

TEST (RealtimeGuard, CountsOnlyTheArmedThreadAndNotAFailedTryLock)
{
    juce::CriticalSection section;
    std::atomic<bool> held { false }, release { false };
    std::thread other ([&]
    {
        const juce::ScopedLock lock (section);
        sink = std::malloc (32); // another thread's work is not the armed thread's
        std::free (sink);
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();

    RealtimeGuard::clear();
    RealtimeGuard::arm();
    const bool gotIt = section.tryEnter(); // held by the other thread: fails without blocking
    RealtimeGuard::disarm();
    release = true;
    other.join();

    EXPECT_FALSE (gotIt);
    EXPECT_EQ (RealtimeGuard::count(), 0);
}

//==============================================================================
namespace
{
    struct DenseRender
    {
        Verdict verdict;
        float loudest = 0.0f;
        bool allFinite = true;
        bool allEventsSent = false;
        int fewestParametersMoved = std::numeric_limits<int>::max();
    };

    /** Renders the dense opening and its tail as a host would, the message thread's part (every parameter,
        the on-screen keyboard, learned controllers, eco mode, new layer material) done between blocks, the guard
        armed around every processBlock after the first blocks. */
    DenseRender renderDenseOpening (KelvoProcessor& p)
    {
        DenseRender result;
        const auto allowances = allowancesFor (p);
        const auto events = denseOpening (pieceSeconds);
        const int total = (int) ((pieceSeconds + tailSeconds) * sampleRate);
        juce::AudioBuffer<float> buffer (2, maxBlock);
        auto midi = hostMidiBuffer();
        RealtimeGuard::clear();

        size_t next = 0;
        int block = 0;
        for (int done = 0; done < total; ++block)
        {
            const int n = std::min (blockSizes[block % (int) std::size (blockSizes)], total - done);
            buffer.setSize (2, n, false, false, true);
            midi.clear();
            while (next < events.size() && events[next].seconds * sampleRate < done + n)
            {
                midi.addEvent (events[next].message, juce::jlimit (0, n - 1, (int) (events[next].seconds * sampleRate) - done));
                ++next;
            }

            result.fewestParametersMoved = std::min (result.fewestParametersMoved, moveEveryParameter (p, block));
            if (block % 50 == 10)
                p.keyboardState.noteOn (1, 64 + block % 12, 0.8f);
            if (block % 50 == 30)
                p.keyboardState.allNotesOff (1);
            if (block % 40 == 0)
                p.midiLearnManager.applyPendingValues();
            if (block % 300 == 150)
                applyCpuEcoMode (p, (block / 300) % 2 == 0);
            if (block % 120 == 60)
                feedLayers (p, block);

            const bool armed = block >= warmUpBlocks;
            if (armed)
                RealtimeGuard::arm();
            p.processBlock (buffer, midi);
            if (armed)
            {
                RealtimeGuard::disarm();
                result.verdict.collect (allowances);
            }
            else
            {
                RealtimeGuard::clear();
            }

            result.loudest = std::max (result.loudest, peakOf (buffer));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    result.allFinite = result.allFinite && std::isfinite (buffer.getSample (ch, i));
            done += n;
        }
        result.allEventsSent = next == events.size();
        return result;
    }
}

TEST (RealtimeSafety, DenseOpeningWithEverythingOnNeitherAllocatesNorLocksNorTouchesFiles)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    auto p = makeRealtimeProcessor (library, false);
    ASSERT_GT (p->samplerEngine.synth.getNumSounds(), 0);

    auto r = renderDenseOpening (*p);
    EXPECT_TRUE (r.allEventsSent);
    EXPECT_EQ (r.fewestParametersMoved, 114) << "every parameter moves before every block";
    EXPECT_TRUE (r.allFinite);
    EXPECT_GT (juce::Decibels::gainToDecibels (r.loudest), -40.0f) << "the piece must really play";
    EXPECT_GT (r.verdict.allowed["synthesiser lock"], 0) << "the guard must see the lock every block renders under";
    EXPECT_TRUE (r.verdict.clean()) << "Real-time violations on the audio thread:\n" << r.verdict.report();
    for (const auto& [name, count] : r.verdict.allowed)
        std::cout << "allowed: " << name << " x " << count << "\n";
}

TEST (RealtimeSafety, OfflineRenderingOnlyAddsTheWaitForStreams)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    auto p = makeRealtimeProcessor (library, true);

    auto r = renderDenseOpening (*p);
    EXPECT_TRUE (r.allFinite);
    EXPECT_TRUE (r.verdict.clean()) << "Real-time violations on the audio thread:\n" << r.verdict.report();
    for (const auto& [name, count] : r.verdict.allowed)
        std::cout << "allowed: " << name << " x " << count << "\n";
}

TEST (RealtimeSafety, MtsEspRetuningAndFilteringStayClean)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    FakeMtsMaster fake;
    ASSERT_TRUE (fake.ok()) << dlerror();
    fake.setMaster (true);
    for (int note = 0; note < 128; ++note)
    {
        fake.setNoteCents (note, (note % 12) * 7.0 - 40.0);
        fake.setFiltered (note, note % 12 == 1); // every C sharp is left out
    }
    auto p = makeRealtimeProcessor (library);
    ASSERT_TRUE (p->mtsEspClient.hasMaster());

    auto r = renderDenseOpening (*p);
    EXPECT_TRUE (r.allFinite);
    EXPECT_GT (juce::Decibels::gainToDecibels (r.loudest), -40.0f);
    EXPECT_TRUE (r.verdict.clean()) << "Real-time violations on the audio thread:\n" << r.verdict.report();

}

TEST (RealtimeSafety, MtsEspFilteringOfMoreMidiThanReservedIsTheOnlyAllocation)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    FakeMtsMaster fake;
    ASSERT_TRUE (fake.ok()) << dlerror();
    fake.setMaster (true);
    fake.setFiltered (61, true);
    auto p = makeRealtimeProcessor (library);
    ASSERT_TRUE (p->mtsEspClient.hasMaster());

    // More short events than the filtered buffer's reserve holds (16 bytes a sample of the announced block and
    // some slack, at 9 bytes an event), one of them a note the master leaves out.
    juce::AudioBuffer<float> buffer (2, maxBlock);
    auto midi = hostMidiBuffer();
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    for (int i = 0; i < 1500; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, i % 128), i % maxBlock);

    Verdict verdict;
    RealtimeGuard::clear();
    RealtimeGuard::arm();
    p->processBlock (buffer, midi);
    RealtimeGuard::disarm();
    verdict.collect (allowancesFor (*p));
    EXPECT_GT (verdict.allowed["MTS-ESP filtering of more MIDI than reserved"], 0);
    EXPECT_TRUE (verdict.clean()) << "Real-time violations on the audio thread:\n" << verdict.report();
    for (const auto metadata : midi)
        EXPECT_FALSE (metadata.getMessage().isNoteOn() && metadata.getMessage().getNoteNumber() == 61);
}

// Long system-exclusive messages (a tuning dump, a device's own data) reach the block from the host; nothing in
// the instrument reads them, and copying one into a juce::MidiMessage, as JUCE's keyboard state and synthesiser
// do with every event, allocates.
TEST (RealtimeSafety, LongSystemExclusiveMessagesDoNotAllocate)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    auto p = makeRealtimeProcessor (library);
    const auto allowances = allowancesFor (*p);

    juce::AudioBuffer<float> buffer (2, maxBlock);
    auto midi = hostMidiBuffer();
    for (int block = 0; block < warmUpBlocks; ++block)
    {
        midi.clear();
        p->processBlock (buffer, midi);
    }

    const std::vector<juce::uint8> dump (120, 0x11);
    midi.clear();
    midi.addEvent (juce::MidiMessage::createSysExMessage (dump.data(), (int) dump.size()), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::createSysExMessage (dump.data(), 5), 20); // short: fits in place
    midi.addEvent (juce::MidiMessage::createSysExMessage (dump.data(), (int) dump.size()), 30);

    Verdict verdict;
    RealtimeGuard::clear();
    RealtimeGuard::arm();
    p->processBlock (buffer, midi);
    RealtimeGuard::disarm();
    verdict.collect (allowances);
    EXPECT_TRUE (verdict.clean()) << "Real-time violations on the audio thread:\n" << verdict.report();

    // The note still plays.
    float loudest = peakOf (buffer);
    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        p->processBlock (buffer, midi);
        loudest = std::max (loudest, peakOf (buffer));
    }
    EXPECT_GT (juce::Decibels::gainToDecibels (loudest), -50.0f);
}

//==============================================================================
// The audio thread renders on its own thread while the loader installs a library, the message thread loads a
// moment and restarts the layer loaders, and the host's state thread restores a session.
namespace
{
    /** A host's audio thread: renders blocks with a simple repeating part until stopped, the guard armed around
        each processBlock after the first blocks, and sorts what the guard saw between blocks. */
    class AudioThread
    {
    public:
        AudioThread (KelvoProcessor& p) : processor (p), allowances (allowancesFor (p))
        {
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread() { stop(); }

        void stop()
        {
            keepRunning = false;
            if (thread.joinable())
                thread.join();
        }

        /** Waits until the audio thread has rendered this many further blocks (false after 10 s). */
        bool rendersOn (int blocks)
        {
            const int target = blocksRendered.load() + blocks;
            return kelvo::test::waitFor ([&] { return blocksRendered.load() >= target; });
        }

        std::atomic<int> blocksRendered { 0 };
        Verdict verdict; // read after stop()
        float loudest = 0.0f;

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, maxBlock);
            auto midi = hostMidiBuffer();
            for (int block = 0; keepRunning; ++block)
            {
                midi.clear();
                const int key = 36 + (block / 8) % 48;
                if (block % 8 == 0)
                    for (int k = 0; k < 3; ++k)
                        midi.addEvent (juce::MidiMessage::noteOn (1, key + 4 * k, (juce::uint8) (60 + k * 20)), k * 10);
                if (block % 8 == 6)
                    for (int k = 0; k < 3; ++k)
                        midi.addEvent (juce::MidiMessage::noteOff (1, key + 4 * k), 100);
                if (block % 100 == 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, (block / 100) % 2 == 0 ? 127 : 0), 5);

                const bool armed = block >= warmUpBlocks;
                if (armed)
                    RealtimeGuard::arm();
                processor.processBlock (buffer, midi);
                if (armed)
                {
                    RealtimeGuard::disarm();
                    verdict.collect (allowances);
                }
                else
                {
                    RealtimeGuard::clear();
                }
                loudest = std::max (loudest, peakOf (buffer));
                ++blocksRendered;
                std::this_thread::yield();
            }
        }

        KelvoProcessor& processor;
        const std::vector<Allowance> allowances;
        std::atomic<bool> keepRunning { true };
        std::thread thread;
    };
}

TEST (RealtimeSafety, AudioThreadStaysCleanWhileOtherThreadsInstallLoadAndRestore)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
    auto p = makeRealtimeProcessor (library);
    ASSERT_GT (p->samplerEngine.synth.getNumSounds(), 0);

    juce::MemoryBlock session;
    p->getStateInformation (session);
    const auto& moments = PresetManager::getFactoryMoments();
    ASSERT_GE (moments.size(), 2u);
    const auto layerRoot = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelvo-layers");

    RealtimeGuard::clear();
    AudioThread audio (*p);
    ASSERT_TRUE (audio.rendersOn (warmUpBlocks + 20));

    // Library installation on the loader thread while the audio thread renders. The small library installs in
    // a moment, so on a busy machine the audio thread may render no block meanwhile: install again then, for as
    // long as a minute allows.
    bool overlapped = false;
    const auto installDeadline = juce::Time::getMillisecondCounter() + 60000;
    while (! overlapped && juce::Time::getMillisecondCounter() < installDeadline)
    {
        const int beforeInstall = audio.blocksRendered.load();
        ASSERT_TRUE (p->samplerEngine.startLoading (library));
        ASSERT_TRUE (kelvo::test::waitFor ([&] { return ! p->samplerEngine.loading.load(); }, 60000));
        overlapped = audio.blocksRendered.load() > beforeInstall;
    }
    EXPECT_TRUE (overlapped) << "no install overlapped rendering within a minute";
    EXPECT_GT (p->samplerEngine.synth.getNumSounds(), 0);
    ASSERT_TRUE (audio.rendersOn (20));

    // Moments and layer loaders on the message thread.
    for (size_t i = 0; i < 3 && i < moments.size(); ++i)
    {
        EXPECT_TRUE (p->presetManager->loadMoment (moments[i].name)) << moments[i].name;
        kelvo::test::pumpMessages (20);
        ASSERT_TRUE (audio.rendersOn (10));
    }
    p->loadLayerLibrary (layerRoot);
    kelvo::test::pumpMessages (20);
    feedLayers (*p, 7);
    ASSERT_TRUE (audio.rendersOn (20));

    // Session restore, as a host's state thread does it.
    for (int i = 0; i < 3; ++i)
    {
        p->setStateInformation (session.getData(), (int) session.getSize());
        kelvo::test::pumpMessages (20);
        ASSERT_TRUE (audio.rendersOn (10));
    }

    audio.stop();
    EXPECT_GT (juce::Decibels::gainToDecibels (audio.loudest), -40.0f) << "the piano must really play";
    EXPECT_GT (audio.verdict.allowed["synthesiser lock"], 0);
    EXPECT_TRUE (audio.verdict.clean()) << "Real-time violations on the audio thread:\n" << audio.verdict.report();
    for (const auto& [name, count] : audio.verdict.allowed)
        std::cout << "allowed: " << name << " x " << count << "\n";
}

//======================================================================================================================
// Off the audio thread, on the streamer's: when a sample file's stamp changes under its notes (a `chmod -R` of the
// library), each stream reads the file's bytes again to tell whether it still holds their content. That check runs
// before the stream's next fill, so it allocates nothing: a reader's stream reads the bytes into its own buffer, and
// the stream the streamer keeps for the checks of new notes allocates its buffer once.

TEST (StreamerSafety, CheckingASampleFilesBytesAfterItsStampChangedAllocatesNothing)
{
    const auto file = juce::File::createTempFile ("check.bin");
    juce::MemoryBlock bytes (SampleFileStream::digestLimitBytes + 8 * (size_t) SampleFileStream::chunkBytes);
    juce::Random random (7);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto path = file.getFullPathName();

    // A reader's stream, read as a decoder reads: on from the start past the digest, then elsewhere.
    SampleFileStream reading (file);
    std::vector<char> into (8192);
    while (reading.getPosition() < SampleFileStream::digestLimitBytes + 8192)
        ASSERT_EQ (reading.read (into.data(), (int) into.size()), (int) into.size());
    reading.setPosition ((juce::int64) bytes.getSize() - 20000);
    ASSERT_EQ (reading.read (into.data(), (int) into.size()), (int) into.size());
    const auto content = reading.openedContent();
    const auto digest = reading.readDigest();
    const auto record = reading.readRecord();

    SampleFileStream check;
    ASSERT_TRUE (check.open (path));
    ASSERT_TRUE (check.stillHolds (content, digest)); // unchanged: nothing read again, nothing allocated after
    check.close();

    for (const int mode : { 0400, 0440, 0444 })
    {
        SCOPED_TRACE (mode);
        ASSERT_EQ (::chmod (path.toRawUTF8(), (mode_t) mode), 0);
        const auto readingChecks = reading.countByteChecks(), checks = check.countByteChecks();

        RealtimeGuard::clear();
        RealtimeGuard::arm();
        const bool readerHolds = reading.stillHolds (content, digest);
        const bool checkHolds = check.open (path) && check.stillHolds (content, digest, &record);
        RealtimeGuard::disarm();
        check.close();

        EXPECT_TRUE (readerHolds);
        EXPECT_TRUE (checkHolds);
        EXPECT_EQ (reading.countByteChecks(), readingChecks + 1);
        EXPECT_EQ (check.countByteChecks(), checks + 1);
        // The first check of the streamer's stream allocates its buffer, once.
        EXPECT_EQ (RealtimeGuard::count (Kind::allocation), mode == 0400 ? 1 : 0);
        EXPECT_EQ (RealtimeGuard::count (Kind::deallocation), 0);
    }
    RealtimeGuard::clear();
    file.deleteFile();
}

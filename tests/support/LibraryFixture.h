#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <vector>

namespace kelvo::test
{
    /** What one synthetic sample file holds. Frames before onsetFrame are silent; from there on the signal
        runs to the end (an impulse is a single sample at onsetFrame). A negative onset starts the signal
        before the file does: the file holds its continuation. Every channel carries the same signal,
        channel c > 0 scaled by otherChannelGain so that a test can tell the channels apart. */
    struct SampleSpec
    {
        enum class Signal { sine, silence, noise, impulse };
        enum class Format { flac24, wav16, wav24, wavFloat32 };

        int lengthFrames = 4800;
        double sampleRate = 48000.0;
        int channels = 1;
        Signal signal = Signal::sine;
        double frequency = 440.0;    // sine only
        float level = 0.5f;          // peak of the sine, the noise and the impulse (linear)
        int onsetFrame = 0;
        float otherChannelGain = 1.0f;
        juce::int64 noiseSeed = 1;
        Format format = Format::flac24;
        /** Frames whose value (on every channel) is replaced after the signal is made, for example by a NaN or an
            infinity; only a float format keeps such values. */
        std::vector<std::pair<int, float>> replacedFrames;

        static SampleSpec sine (double frequency, float level, int lengthFrames = 4800);
        static SampleSpec silence (int lengthFrames = 4800);
        static SampleSpec noise (float level, int lengthFrames = 4800, juce::int64 seed = 1);
        static SampleSpec impulse (int frame, float level = 0.9f, int lengthFrames = 4800);

        /** Builder-style modifiers for the fields above. */
        SampleSpec withRate (double rate) const;
        SampleSpec withChannels (int numChannels) const;
        SampleSpec withFormat (Format newFormat) const;
        SampleSpec withOnset (int frame) const;
        SampleSpec withOtherChannelGain (float gain) const;
        SampleSpec withValueAt (int frame, float value) const;

        /** The smallest step the file format can store, for read-back comparisons. */
        float quantisationStep() const noexcept;
    };

    /** The exact samples a spec describes (what is written before the format quantises it). */
    juce::AudioBuffer<float> renderSampleSpec (const SampleSpec& spec);

    /** Writes a spec as an audio file (parent folders are created); false when JUCE could not write it. */
    bool writeSampleFile (const juce::File& file, const SampleSpec& spec);

    /** Reads a whole audio file back with JUCE's basic formats; an empty buffer when it does not open. The
        rate, channel count and length the reader reports are returned through the optional pointers. */
    juce::AudioBuffer<float> readSampleFile (const juce::File& file, double* sampleRate = nullptr,
                                             juce::int64* lengthFrames = nullptr, int* channels = nullptr);

    /** Makes a FIFO at file (parent folders are created); false when the system refuses. */
    bool makeFifo (const juce::File& file);

    /** Sets a file's modification time to seconds from now, its access time with it; false when the system refuses. */
    bool setFileTimesFromNow (const juce::File& file, int seconds);

    /** Writes bytes over a file at an offset in place, then puts its access and modification times back to the
        nanosecond, as `rsync --inplace -t` leaves a file: only its status time tells. Fails (with why) when the
        file's size, inode or modification time differ afterwards. */
    ::testing::AssertionResult writeInPlaceKeepingTimes (const juce::File& file, juce::int64 offset, const void* bytes,
                                                         size_t numBytes);

    /** Puts a copy of a file in its place, as `cp` then `mv`, a sync client or `rsync` without --inplace do: its
        bytes are written to a new file beside it, with numChanged of them from changedFrom on inverted when asked,
        with its access and modification times when keepTimes (as `cp -p`), and the new file is renamed over it. Fails
        (with why) when the file's inode or size afterwards are the old ones' or not. */
    ::testing::AssertionResult replaceWithCopy (const juce::File& file, bool keepTimes, juce::int64 changedFrom = 0,
                                                size_t numChanged = 0);

    /** Runs work on a thread of its own and waits at most timeoutMs for it. Returns whether it finished in
        time. When it did not, the work is blocked (or busy) and is released rather than left hanging: every
        given FIFO is opened for writing and closed again, so that a reader blocked in opening it sees an
        empty file, until the work ends; then the thread is joined. A test that expects work to finish
        therefore fails instead of hanging. */
    bool finishesWithin (std::function<void()> work, int timeoutMs, const juce::Array<juce::File>& fifos);

    /** The same, with release called over and over once the time is up, until the work ends. */
    bool finishesWithinReleasing (std::function<void()> work, int timeoutMs, const std::function<void()>& release);

    /** Whether this process holds a file of the folder open now (a decoder reads from it). */
    bool holdsAFileOpenIn (const juce::File& folder);
    /** Whether this process holds the file itself open now. */
    bool holdsFileOpen (const juce::File& file);

    /** Whether a thread of this process carries the name (as the system shows it: at most 15 characters). */
    bool hasThreadNamed (const juce::String& name);

    /** Puts a FIFO in place of file in one step (a rename over it), as a user or a tool could between the moment a
        loader finds the file and the moment it opens it; false when the system refuses. */
    bool swapForFifo (const juce::File& file);

    /** What openWhileTurning saw. */
    struct TurningOutcome
    {
        bool inTime = false; ///< every open returned within the time limit
        int opened = 0;      ///< opens that read the regular file
        int refused = 0;     ///< opens that refused what was there
    };

    /** Checking a path and then opening it leaves a moment in which a FIFO can take the file's place; opened by its
        path, it waits for a writer for good. One thread puts the regular file and the FIFO at target in turn (a hard
        link of each, renamed over it) while open runs again and again on this one, until it has read the file and
        refused the FIFO `meetings` times each or meetingTimeMs have passed, however little of the processor the turning
        thread gets on a busy machine. An open that waits is caught by the longer hangBoundMs around them (a stuck
        open is released by a writer, as finishesWithin releases it). open returns whether it read the file. The
        file and the FIFO lie on target's file system; all the FIFOs met are links of the one given. */
    TurningOutcome openWhileTurning (const juce::File& target, const juce::File& regular, const juce::File& fifo,
                                     const std::function<bool()>& open, int meetings = 1000,
                                     juce::uint32 meetingTimeMs = 90000, int hangBoundMs = 120000);

    /** Writes small synthetic sample libraries into a folder at test time:

            LibraryFixture fx (root);
            fx.addSample ("normal", "close", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f));
            fx.addMicTrio ("normal", "D4_v80_rr1.flac", SampleSpec::impulse (100), 12, 40);

        Paths given to the add functions are relative to the root. Nothing is deleted by the fixture: the
        tests run in a temporary HOME that is removed when the process ends. */
    class LibraryFixture
    {
    public:
        explicit LibraryFixture (juce::File rootFolder);

        const juce::File& root() const noexcept { return rootFolder; }
        /** root/bank and root/bank/mic (not created). */
        juce::File bankFolder (const juce::String& bank) const;
        juce::File micFolder (const juce::String& bank, const juce::String& mic) const;

        /** root/bank/mic/fileName with the spec's signal. */
        juce::File addSample (const juce::String& bank, const juce::String& mic, const juce::String& fileName,
                              const SampleSpec& spec = {});

        struct MicTrio { juce::File close, overhead, room; };

        /** The same file name in close, overhead and room of a bank; the overhead and room signals are the close
            signal starting overheadOffsetFrames and roomOffsetFrames later (same length, so their tails are cut
            by the offsets). A negative offset moves the onset earlier; a part before frame 0 is cut off. */
        MicTrio addMicTrio (const juce::String& bank, const juce::String& fileName, const SampleSpec& spec,
                            int overheadOffsetFrames, int roomOffsetFrames);

        /** A sample directly in the root, as a flat folder of samples has them. */
        juce::File addFlatFile (const juce::String& fileName, const SampleSpec& spec = {});

        /** A sample at any path relative to the root. */
        juce::File addFile (const juce::String& relativePath, const SampleSpec& spec = {});

        /** A file that is not audio at all (pseudo-random bytes, fixed seed) under an audio file name. */
        juce::File addJunk (const juce::String& relativePath, int numBytes = 1000);

        /** A valid FLAC file of the spec cut after keepFraction of its bytes: the header is intact and announces
            the full length, the audio data stops early. */
        juce::File addTruncatedFlac (const juce::String& relativePath, const SampleSpec& spec = SampleSpec::noise (0.5f, 48000),
                                     double keepFraction = 0.5);

        /** A valid FLAC file of the spec whose metadata ends in paddingBytes of padding (blocks of up to 16 MiB each),
            written as a hole: terabytes cost nothing on disk, yet a decoder opening the file reads through all of
            them before it reaches the audio, as it would a file on a share that answers slowly. Cutting the file
            short (truncate) ends such a read. */
        juce::File addPaddedFlac (const juce::String& relativePath, juce::int64 paddingBytes, const SampleSpec& spec = {});

        /** A FIFO (mkfifo) at a path relative to the root, named like a sample file: opening it for reading waits
            until a writer appears. */
        juce::File addFifo (const juce::String& relativePath);

        /** Creates a folder under the root (for example "sustainpedal/close" with nothing in it). */
        juce::File addFolder (const juce::String& relativePath);

        /** root/"mechanical", root/"release" and the "Mechanical" folder beside the root (in its parent). */
        juce::File makeMechanicalFolder();
        juce::File makeReleaseFolder();
        juce::File makeSiblingMechanicalFolder();

    private:
        juce::File rootFolder;
    };

    /** Appends to a file every few milliseconds while it lives, as a copy or a sync client writes the file it is
        bringing in. */
    class GrowingFile : private juce::Thread
    {
    public:
        explicit GrowingFile (juce::File fileIn) : juce::Thread ("GrowingFile"), file (std::move (fileIn))
        {
            startThread();
        }
        ~GrowingFile() override { stopThread (5000); }

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                file.appendText ("more bytes of a file still arriving\n");
                wait (20);
            }
        }
        const juce::File file;
    };
}

/*
 * Builds synthetic sample libraries and awkward file-system situations for tests. A SampleSpec
 * describes a signal, renderSampleSpec turns it into a buffer, and encode writes that buffer
 * through a JUCE writer. LibraryFixture uses these to place audio files, junk, cut or padded FLAC
 * files, FIFOs and folders under one root. The free helpers change files in place or by rename
 * while checking inode, size and times, look in /proc/self for open files and thread names, and
 * run work on a thread with a deadline. Work stuck on a FIFO is released by opening the FIFO for
 * writing. A file that could not be written is reported as a non-fatal gtest failure, so the test
 * goes on.
 */
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace kelvo::test
{
    namespace
    {
        /** A fixture that could not be written makes the test fail here, not later with a puzzling result. */
        void expectWritten (bool ok, const juce::File& file)
        {
            if (! ok)
                ADD_FAILURE() << "library fixture could not write " << file.getFullPathName();
        }

        // flac24 and wav24 both fall through to the 24 after the switch.
        int bitsOf (SampleSpec::Format format) noexcept
        {
            switch (format)
            {
                case SampleSpec::Format::wav16:      return 16;
                case SampleSpec::Format::wavFloat32: return 32; // JUCE writes 32-bit WAV as IEEE float
                case SampleSpec::Format::flac24:
                case SampleSpec::Format::wav24:      break;
            }
            return 24;
        }

        // Only flac24 gets the FLAC encoder; every WAV variant shares one encoder and differs only
        // in the bit depth from bitsOf.
        std::unique_ptr<juce::AudioFormat> formatFor (SampleSpec::Format format)
        {
            if (format == SampleSpec::Format::flac24)
                return std::make_unique<juce::FlacAudioFormat>();
            return std::make_unique<juce::WavAudioFormat>();
        }

        /** Encodes the spec into stream; the writer takes the stream over once it exists. */
        bool encode (std::unique_ptr<juce::OutputStream> stream, const SampleSpec& spec, SampleSpec::Format format)
        {
            if (stream == nullptr)
                return false;

            const auto audioFormat = formatFor (format);
            // The writer gets a raw pointer. If it cannot be created, the unique_ptr still owns
            // the stream and deletes it on return.
            std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (
                stream.get(), spec.sampleRate, (unsigned int) spec.channels, bitsOf (format), {}, 0));
            if (writer == nullptr)
                return false;

            // Without this release, the stream would be deleted twice: once here and once by the
            // writer that now owns it.
            stream.release(); // now owned by the writer
            const auto audio = renderSampleSpec (spec);
            // The writer is destroyed on return, and that closes its stream; a file counts as
            // complete only after this point.
            return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    //==============================================================================
    SampleSpec SampleSpec::sine (double frequencyIn, float levelIn, int length)
    {
        SampleSpec spec;
        spec.signal = Signal::sine;
        spec.frequency = frequencyIn;
        spec.level = levelIn;
        spec.lengthFrames = length;
        return spec;
    }

    SampleSpec SampleSpec::silence (int length)
    {
        SampleSpec spec;
        spec.signal = Signal::silence;
        spec.level = 0.0f;
        spec.lengthFrames = length;
        return spec;
    }

    SampleSpec SampleSpec::noise (float levelIn, int length, juce::int64 seed)
    {
        SampleSpec spec;
        spec.signal = Signal::noise;
        spec.level = levelIn;
        spec.lengthFrames = length;
        spec.noiseSeed = seed;
        return spec;
    }

    SampleSpec SampleSpec::impulse (int frame, float levelIn, int length)
    {
        SampleSpec spec;
        spec.signal = Signal::impulse;
        spec.onsetFrame = frame;
        spec.level = levelIn;
        spec.lengthFrames = length;
        return spec;
    }

    // Each modifier changes a copy. withValueAt appends, so two values for one frame are both
    // kept, and the later one wins when rendering.
    SampleSpec SampleSpec::withRate (double rate) const              { auto s = *this; s.sampleRate = rate; return s; }
    SampleSpec SampleSpec::withChannels (int numChannels) const      { auto s = *this; s.channels = numChannels; return s; }
    SampleSpec SampleSpec::withFormat (Format newFormat) const       { auto s = *this; s.format = newFormat; return s; }
    SampleSpec SampleSpec::withOnset (int frame) const               { auto s = *this; s.onsetFrame = frame; return s; }
    SampleSpec SampleSpec::withOtherChannelGain (float gain) const   { auto s = *this; s.otherChannelGain = gain; return s; }
    SampleSpec SampleSpec::withValueAt (int frame, float value) const { auto s = *this; s.replacedFrames.emplace_back (frame, value); return s; }

    float SampleSpec::quantisationStep() const noexcept
    {
        if (format == Format::wavFloat32)
            return 0.0f; // floats are stored as they are
        // Worked example: wav16 gives 1/(1<<15) = 1/32768 ≈ 3.05e-5, and both 24-bit formats give
        // 1/8388608.
        return 1.0f / (float) (1 << (bitsOf (format) - 1));
    }

    juce::AudioBuffer<float> renderSampleSpec (const SampleSpec& spec)
    {
        // At least one channel and never a negative length. With a length of 0 the buffer is empty
        // and the loop below does not run.
        juce::AudioBuffer<float> audio (juce::jmax (1, spec.channels), juce::jmax (0, spec.lengthFrames));
        audio.clear();

        // Walk from the onset even when it lies before the file's start, so that a shifted copy of a spec
        // (a later or earlier onset) carries the same waveform, noise included, just moved in time.
        float* first = audio.getWritePointer (0);
        juce::Random random (spec.noiseSeed);
        // With onset -10, t starts at -10. Frames below 0 are computed and dropped, and the noise
        // generator still advances for each of them, so frame 0 holds sinceOnset 10.
        for (int t = spec.onsetFrame; t < audio.getNumSamples(); ++t)
        {
            const int sinceOnset = t - spec.onsetFrame;
            float value = 0.0f;
            switch (spec.signal)
            {
                case SampleSpec::Signal::sine:
                    // The phase depends only on sinceOnset. For example, 440 Hz at 48000 Hz
                    // repeats about every 109.09 frames, wherever the onset lies.
                    value = spec.level * (float) std::sin (juce::MathConstants<double>::twoPi * spec.frequency
                                                           * (double) sinceOnset / spec.sampleRate);
                    break;
                case SampleSpec::Signal::noise:
                    value = spec.level * (random.nextFloat() * 2.0f - 1.0f);
                    break;
                case SampleSpec::Signal::impulse:
                    // The impulse appears only if the onset lies inside the file; an onset at or
                    // past the end leaves the file silent.
                    value = sinceOnset == 0 ? spec.level : 0.0f;
                    break;
                case SampleSpec::Signal::silence:
                    break;
            }
            if (t >= 0)
                first[t] = value;
        }

        // Channel 1 onward copy channel 0 and scale it, so a gain of 0.5 gives every other channel
        // exactly half of channel 0.
        for (int c = 1; c < audio.getNumChannels(); ++c)
        {
            audio.copyFrom (c, 0, audio, 0, 0, audio.getNumSamples());
            audio.applyGain (c, 0, audio.getNumSamples(), spec.otherChannelGain);
        }

        // Replacements come after the gain, so every channel gets the exact value, NaN or infinity
        // included. Frames outside the buffer are ignored.
        for (const auto& [frame, value] : spec.replacedFrames)
            if (frame >= 0 && frame < audio.getNumSamples())
                for (int c = 0; c < audio.getNumChannels(); ++c)
                    audio.setSample (c, frame, value);
        return audio;
    }

    bool writeSampleFile (const juce::File& file, const SampleSpec& spec)
    {
        // The existing file is deleted first because a JUCE file output stream appends to an
        // existing file. deleteFile also succeeds when no file was there.
        if (! file.getParentDirectory().createDirectory() || ! file.deleteFile())
            return false;

        // A null stream (the file could not be opened) makes encode return false.
        return encode (file.createOutputStream(), spec, spec.format);
    }

    juce::AudioBuffer<float> readSampleFile (const juce::File& file, double* sampleRate, juce::int64* lengthFrames, int* channels)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // There is no reader for an unknown or unreadable file. The result is then an empty
        // buffer, and the out-pointers are left untouched.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};

        if (sampleRate != nullptr)   *sampleRate = reader->sampleRate;
        if (lengthFrames != nullptr) *lengthFrames = reader->lengthInSamples;
        if (channels != nullptr)     *channels = (int) reader->numChannels;

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        // Reads every frame of every channel from the start of the file into the start of the
        // buffer.
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    //==============================================================================
    LibraryFixture::LibraryFixture (juce::File rootIn) : rootFolder (std::move (rootIn))
    {
        // A root that could not be created is reported, but the fixture is still constructed;
        // later adds report their own failures.
        expectWritten (rootFolder.createDirectory().wasOk(), rootFolder);
    }

    juce::File LibraryFixture::bankFolder (const juce::String& bank) const
    {
        return rootFolder.getChildFile (bank);
    }

    juce::File LibraryFixture::micFolder (const juce::String& bank, const juce::String& mic) const
    {
        return bankFolder (bank).getChildFile (mic);
    }

    juce::File LibraryFixture::addSample (const juce::String& bank, const juce::String& mic, const juce::String& fileName,
                                          const SampleSpec& spec)
    {
        const auto file = micFolder (bank, mic).getChildFile (fileName);
        expectWritten (writeSampleFile (file, spec), file);
        return file;
    }

    LibraryFixture::MicTrio LibraryFixture::addMicTrio (const juce::String& bank, const juce::String& fileName,
                                                        const SampleSpec& spec, int overheadOffsetFrames, int roomOffsetFrames)
    {
        MicTrio trio;
        trio.close = addSample (bank, "close", fileName, spec);
        // Same length as the close file, so a later onset cuts the tail. A negative offset renders
        // the continuation from before frame 0.
        trio.overhead = addSample (bank, "overhead", fileName, spec.withOnset (spec.onsetFrame + overheadOffsetFrames));
        trio.room = addSample (bank, "room", fileName, spec.withOnset (spec.onsetFrame + roomOffsetFrames));
        return trio;
    }

    juce::File LibraryFixture::addFlatFile (const juce::String& fileName, const SampleSpec& spec)
    {
        return addFile (fileName, spec);
    }

    juce::File LibraryFixture::addFile (const juce::String& relativePath, const SampleSpec& spec)
    {
        const auto file = rootFolder.getChildFile (relativePath);
        expectWritten (writeSampleFile (file, spec), file);
        return file;
    }

    juce::File LibraryFixture::addJunk (const juce::String& relativePath, int numBytes)
    {
        const auto file = rootFolder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();

        // A negative numBytes gives an empty file. The fixed seed makes the same bytes on every
        // run.
        juce::MemoryBlock bytes ((size_t) juce::jmax (0, numBytes));
        juce::Random random (0x6b656c76);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) random.nextInt (256);

        expectWritten (file.replaceWithData (bytes.getData(), bytes.getSize()), file);
        return file;
    }

    juce::File LibraryFixture::addTruncatedFlac (const juce::String& relativePath, const SampleSpec& spec, double keepFraction)
    {
        juce::MemoryBlock whole;
        const auto file = rootFolder.getChildFile (relativePath);
        // Encoded into memory first, so the complete byte count is known before cutting.
        expectWritten (encode (std::make_unique<juce::MemoryOutputStream> (whole, false), spec, SampleSpec::Format::flac24), file);

        file.getParentDirectory().createDirectory();
        // keep = floor(size × keepFraction), clamped to [0, size]. For example, 10000 bytes × 0.5
        // keeps 5000; a fraction above 1 keeps all bytes, and a negative one keeps none.
        const auto keep = (size_t) juce::jlimit (0.0, (double) whole.getSize(), std::floor ((double) whole.getSize() * keepFraction));
        expectWritten (file.replaceWithData (whole.getData(), keep), file);
        return file;
    }

    juce::File LibraryFixture::addPaddedFlac (const juce::String& relativePath, juce::int64 paddingBytes, const SampleSpec& spec)
    {
        juce::MemoryBlock whole;
        const auto file = rootFolder.getChildFile (relativePath);
        expectWritten (encode (std::make_unique<juce::MemoryOutputStream> (whole, false), spec, SampleSpec::Format::flac24), file);
        const auto* bytes = static_cast<const unsigned char*> (whole.getData());
        const auto size = (juce::int64) whole.getSize();

        // "fLaC", then metadata blocks: a byte (last-block flag 0x80, type in the low seven bits) and a 24-bit length.
        juce::int64 audioStart = 4;
        // Walks the block headers until one has the last flag or no full header is left. A lone
        // 34-byte block flagged last gives audioStart = 4 + 4 + 34 = 42.
        for (bool last = false; ! last && audioStart + 4 <= size;)
        {
            last = (bytes[audioStart] & 0x80) != 0;
            audioStart += 4 + ((juce::int64) bytes[audioStart + 1] << 16 | (juce::int64) bytes[audioStart + 2] << 8 | bytes[audioStart + 3]);
        }

        file.getParentDirectory().createDirectory();
        // A raw descriptor is used so that pwrite can place data beyond the end of the file; the
        // bytes skipped stay unallocated.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        expectWritten (fd >= 0, file);
        if (fd < 0)
            return file;

        bool ok = true;
        const auto put = [&] (const void* data, juce::int64 n, juce::int64 at)
        {
            // ok stays false after the first short or failed write, and later writes are not
            // attempted.
            ok = ok && ::pwrite (fd, data, (size_t) n, (off_t) at) == (ssize_t) n;
        };

        // The encoder's metadata, none of it last any more; the padding after it is a hole in the file.
        put (bytes, audioStart, 0);
        // Goes over the same headers again and rewrites each type byte with the last flag cleared,
        // because padding blocks now follow them.
        for (juce::int64 at = 4; at < audioStart; at += 4 + ((juce::int64) bytes[at + 1] << 16 | (juce::int64) bytes[at + 2] << 8 | bytes[at + 3]))
        {
            const unsigned char type = bytes[at] & 0x7f;
            put (&type, 1, at);
        }

        // A block length has 24 bits. For example, 20,000,000 bytes of padding become blocks of
        // 16777215 and 3222785 bytes, and only the second is flagged last.
        constexpr juce::int64 largestBlock = 0xffffff;
        juce::int64 at = audioStart;
        for (juce::int64 left = paddingBytes; left > 0;)
        {
            const auto length = std::min (left, largestBlock);
            left -= length;
            // Type 1 is FLAC's padding block, and the last-block flag goes only on the final one.
            // A paddingBytes of 0 or less writes no blocks, and this is reported below.
            const unsigned char header[4] = { (unsigned char) ((left == 0 ? 0x80 : 0x00) | 1), (unsigned char) (length >> 16),
                                              (unsigned char) (length >> 8), (unsigned char) length };
            put (header, 4, at);
            // Only the 4-byte header is written, so the block's body stays a hole in the file.
            at += 4 + length;
        }
        // The audio frames start right after all the padding, at the offset the headers add up to.
        put (bytes + audioStart, size - audioStart, at);
        ::close (fd);
        expectWritten (ok && paddingBytes > 0, file);
        return file;
    }

    juce::File LibraryFixture::addFifo (const juce::String& relativePath)
    {
        const auto file = rootFolder.getChildFile (relativePath);
        expectWritten (makeFifo (file), file);
        return file;
    }

    bool makeFifo (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // mkfifo fails when something already exists at the path.
        return mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }

    bool setFileTimesFromNow (const juce::File& file, int seconds)
    {
        timespec now {};
        ::clock_gettime (CLOCK_REALTIME, &now);
        // A negative seconds puts both times in the past.
        now.tv_sec += seconds;
        const timespec times[2] = { now, now };
        return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
    }

    ::testing::AssertionResult replaceWithCopy (const juce::File& file, bool keepTimes, juce::int64 changedFrom,
                                                size_t numChanged)
    {
        const auto path = file.getFullPathName().toRawUTF8();
        struct stat before {};
        if (::stat (path, &before) != 0)
            return ::testing::AssertionFailure() << "no such file " << path;

        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return ::testing::AssertionFailure() << "cannot read " << path;
        // The inverted range must lie inside the file. numChanged 0 passes and makes a
        // byte-identical copy.
        if (changedFrom < 0 || (size_t) changedFrom + numChanged > bytes.getSize())
            return ::testing::AssertionFailure() << "bytes to change beyond the file's " << bytes.getSize();
        for (size_t i = 0; i < numChanged; ++i)
            bytes[(size_t) changedFrom + i] = (char) ~bytes[(size_t) changedFrom + i];

        // A hidden sibling in the same folder, so the rename stays within one file system and
        // replaces the file in one step.
        const auto copy = file.getSiblingFile ("." + file.getFileName() + ".copy");
        if (! copy.replaceWithData (bytes.getData(), bytes.getSize()))
            return ::testing::AssertionFailure() << "cannot write " << copy.getFullPathName();
        if (keepTimes)
        {
            // utimensat takes the access time first and the modification time second.
            const timespec times[2] = { before.st_atim, before.st_mtim };
            if (::utimensat (AT_FDCWD, copy.getFullPathName().toRawUTF8(), times, 0) != 0)
                return ::testing::AssertionFailure() << "cannot set the copy's times";
        }
        if (::rename (copy.getFullPathName().toRawUTF8(), path) != 0)
            return ::testing::AssertionFailure() << "cannot rename the copy over " << path;

        struct stat after {};
        // A copy must have a new inode and the same size. Inverting bytes does not change the
        // size.
        if (::stat (path, &after) != 0 || after.st_ino == before.st_ino || after.st_size != before.st_size)
            return ::testing::AssertionFailure() << "the file is not a copy of the same size under a new inode";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult writeInPlaceKeepingTimes (const juce::File& file, juce::int64 offset, const void* bytes,
                                                         size_t numBytes)
    {
        const auto path = file.getFullPathName().toRawUTF8();
        struct stat before {};
        if (::stat (path, &before) != 0)
            return ::testing::AssertionFailure() << "no such file " << path;

        // No O_TRUNC, so the inode and the unwritten bytes stay as they are. A write past the end
        // would grow the file, and the size check catches that.
        const int fd = ::open (path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return ::testing::AssertionFailure() << "cannot write " << path;
        const auto written = ::pwrite (fd, bytes, numBytes, (off_t) offset);
        ::close (fd);
        if (written != (ssize_t) numBytes)
            return ::testing::AssertionFailure() << "wrote " << written << " of " << numBytes << " bytes";

        // Putting the times back leaves only the status-change time, which the system sets, as a
        // trace of the write.
        const timespec times[2] = { before.st_atim, before.st_mtim };
        if (::utimensat (AT_FDCWD, path, times, 0) != 0)
            return ::testing::AssertionFailure() << "cannot put the times back";

        struct stat after {};
        if (::stat (path, &after) != 0 || after.st_mtim.tv_sec != before.st_mtim.tv_sec
            || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_size != before.st_size || after.st_ino != before.st_ino)
            return ::testing::AssertionFailure() << "the file's size, inode or modification time changed";
        return ::testing::AssertionSuccess();
    }

    bool holdsAFileOpenIn (const juce::File& folder)
    {
        // Each entry in /proc/self/fd links to what the descriptor has open. Only files directly
        // inside the folder match.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getLinkedTarget().getParentDirectory() == folder)
                return true;
        return false;
    }

    bool holdsFileOpen (const juce::File& file)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getLinkedTarget() == file)
                return true;
        return false;
    }

    bool hasThreadNamed (const juce::String& name)
    {
        // comm holds the name the kernel keeps, cut to 15 characters and ending in a newline,
        // which trim removes.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
            if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
                return true;
        return false;
    }

    bool swapForFifo (const juce::File& file)
    {
        const auto fifo = file.getSiblingFile (file.getFileName() + ".fifo");
        // The FIFO is made beside the file and then renamed over it, so the target name is never
        // missing. The call fails if the .fifo sibling already exists.
        return makeFifo (fifo) && std::rename (fifo.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
    }

    TurningOutcome openWhileTurning (const juce::File& target, const juce::File& regular, const juce::File& fifo,
                                     const std::function<bool()>& open, int meetings, juce::uint32 meetingTimeMs, int hangBoundMs)
    {
        const auto staged = target.getSiblingFile (target.getFileName() + ".staged");
        std::atomic<bool> stop { false };
        std::atomic<int> turns { 0 };
        std::thread turner ([&]
        {
            // Alternates between the regular file and the FIFO on each pass until stop is set.
            for (bool toFifo = false; ! stop.load(); toFifo = ! toFifo)
            {
                const auto& source = toFifo ? fifo : regular;
                // A rename onto a link of the same file does nothing and leaves the staged name in place (as when a
                // case begins with the file already at the target): clear it, or every later link fails.
                ::unlink (staged.getFullPathName().toRawUTF8());
                // A turn counts only when both the link and the rename succeed.
                if (::link (source.getFullPathName().toRawUTF8(), staged.getFullPathName().toRawUTF8()) == 0
                    && std::rename (staged.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
                    ++turns;
            }
        });

        TurningOutcome outcome;
        // Opening starts only after more than 10 successful turns, so the main loop really meets
        // both kinds of file.
        if (waitFor ([&] { return turns.load() > 10; }))
        {
            outcome.inTime = finishesWithin ([&]
            {
                const auto deadline = juce::Time::getMillisecondCounter() + meetingTimeMs;
                // The loop ends when both counts reach meetings (for example 1000 reads and 1000
                // refusals) or when the deadline passes.
                while ((outcome.opened < meetings || outcome.refused < meetings)
                       && juce::Time::getMillisecondCounter() < deadline)
                    ++(open() ? outcome.opened : outcome.refused);
            }, hangBoundMs, { fifo });
        }
        else
        {
            ADD_FAILURE() << "the file and the FIFO could not be put at " << target.getFullPathName() << " in turn";
        }

        // The turner is stopped and joined before staged is removed, so it cannot create the link
        // again afterwards.
        stop.store (true);
        turner.join();
        ::unlink (staged.getFullPathName().toRawUTF8());
        return outcome;
    }

    bool finishesWithin (std::function<void()> work, int timeoutMs, const juce::Array<juce::File>& fifos)
    {
        // A reader blocked in open() is released by a writer; non-blocking, so that nothing here waits either.
        return finishesWithinReleasing (std::move (work), timeoutMs, [&]
        {
            for (const auto& fifo : fifos)
            {
                // A non-blocking open for writing fails at once when no reader waits, so releasing
                // never blocks this thread.
                const int fd = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close (fd);
            }
        });
    }

    bool finishesWithinReleasing (std::function<void()> work, int timeoutMs, const std::function<void()>& release)
    {
        std::atomic<bool> done { false };
        std::thread worker ([&]
        {
            work();
            done.store (true);
        });

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done.load() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);
        // The result is taken before any release, so work that needed releasing still counts as
        // late.
        const bool inTime = done.load();

        // release is repeated every 2 ms until the work returns.
        while (! done.load())
        {
            release();
            juce::Thread::sleep (2);
        }

        // The join is needed because the worker uses done and work by reference, and both live in
        // this frame.
        worker.join();
        return inTime;
    }

    juce::File LibraryFixture::addFolder (const juce::String& relativePath)
    {
        const auto folder = rootFolder.getChildFile (relativePath);
        expectWritten (folder.createDirectory().wasOk(), folder);
        return folder;
    }

    juce::File LibraryFixture::makeMechanicalFolder()
    {
        return addFolder ("mechanical");
    }

    juce::File LibraryFixture::makeReleaseFolder()
    {
        return addFolder ("release");
    }

    juce::File LibraryFixture::makeSiblingMechanicalFolder()
    {
        // This folder lies beside the root, in its parent, rather than under it, and its name is
        // capitalised.
        const auto folder = rootFolder.getParentDirectory().getChildFile ("Mechanical");
        expectWritten (folder.createDirectory().wasOk(), folder);
        return folder;
    }
}

// Settings reach the block road once per block. A setting that moves while a note sounds must not put a step into
// the output where one block ends and the next begins: real notes from the small test library are held while one
// control at a time moves back and forth between blocks, and the largest sample-to-sample step at the block edges
// is compared with the largest step the sound itself takes inside the blocks.
#include "processor/KelvoProcessor.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace block_edge_step_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double edgeRate = 48000.0;
    /** 512 samples at 48 kHz: the soft pedal's 20 ms ramp is then a single step per block. */
    constexpr int blockSize = 512;
    /** The control moves every this many blocks (43 ms), longer than any glide or fade, so each move settles. */
    constexpr int blocksPerMove = 4;
    /** Moves start once the notes' strike is over, and the render holds the notes throughout. */
    constexpr double movesFrom = 0.3, renderSeconds = 2.0;

    struct EdgeSetting
    {
        const char* id;
        float value;
    };

    /** One control: the settings it needs to be heard, then the parameter it moves between two values (or, with
        no parameter, the soft pedal controller between two values).

        The soft pedal is sent in the middle of a block. The road takes it for the whole block, so the una corda
        stage's part of it lands on the block's edge; the voices take it at the controller's own sample, and their
        own level change there is left out of the measure (two samples either side), as it is not the road's. */
    struct Control
    {
        const char* name;
        std::vector<EdgeSetting> settings;
        const char* moves;
        float low, high;
    };

    constexpr int controllerSample = blockSize / 2;
    constexpr int controllerMargin = 2;

    void setPlain (KelvoProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    struct Steps
    {
        float atEdges = 0.0f, insideBlocks = 0.0f;
        int edgeAt = -1;
    };

    /** Holds A1 and C4 forte and moves the control; returns the largest steps at block edges and inside blocks,
        over both channels. A step made at a block edge reaches the output later by the delays that follow it:
        the limiter's look-ahead (after the finishing chain) and the saturation stage's latency as well (before
        it), so the edges are counted at all three places. */
    Steps render (const juce::File& library, const Control& control, bool moving)
    {
        auto p = makeProcessorWithLibrary (library, edgeRate, blockSize);
        for (const auto& s : control.settings)
            setPlain (*p, s.id, s.value);
        if (control.moves != nullptr)
            setPlain (*p, control.moves, control.low);

        const int total = (int) (renderSeconds * edgeRate);
        juce::AudioBuffer<float> out (2, total), buffer (2, blockSize);
        juce::MidiBuffer midi;
        const int firstMove = (int) (movesFrom * edgeRate) / blockSize;
        for (int b = 0; b * blockSize < total; ++b)
        {
            const int done = b * blockSize;
            const int n = std::min (blockSize, total - done);
            buffer.setSize (2, n, false, false, true);
            midi.clear();
            if (b == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 33, (juce::uint8) 110), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
            }
            if (moving && b >= firstMove && (b - firstMove) % blocksPerMove == 0)
            {
                const bool high = ((b - firstMove) / blocksPerMove) % 2 == 0;
                const float value = high ? control.high : control.low;
                if (control.moves != nullptr)
                    setPlain (*p, control.moves, value);
                else
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 67, (int) value), controllerSample);
            }
            p->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, buffer, c, 0, n);
        }

        const int latency = p->getLatencySamples();
        const int lookahead = latency - p->finishChain.getLatencySamples();
        const std::set<int> edgeOffsets { 0, lookahead, latency };

        Steps steps;
        for (int i = firstMove * blockSize + latency + 1; i < total; ++i)
        {
            bool atEdge = false;
            for (const int offset : edgeOffsets)
                atEdge = atEdge || (i - offset) % blockSize == 0;
            const int fromController = (i - latency - controllerSample) % blockSize;
            if (control.moves == nullptr && moving
                && (fromController <= controllerMargin || fromController >= blockSize - controllerMargin))
                continue;
            for (int c = 0; c < 2; ++c)
            {
                const float step = std::abs (out.getSample (c, i) - out.getSample (c, i - 1));
                if (atEdge && step > steps.atEdges)
                {
                    steps.atEdges = step;
                    steps.edgeAt = i;
                }
                if (! atEdge)
                    steps.insideBlocks = std::max (steps.insideBlocks, step);
            }
        }
        return steps;
    }
}

TEST (BlockEdgeSteps, AControlMovingWhileANoteSoundsPutsNoStepAtTheBlockEdges)
{
    juce::File library;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (library);

    const Control controls[] = {
        { "una corda", {}, "unaCorda", 0.0f, 1.0f },
        { "soft pedal", {}, nullptr, 0.0f, 127.0f },
        { "warmth", {}, "warmthMacro", 0.0f, 1.0f },
        { "tone", {}, "tone", 0.0f, 1.0f },
        { "lid half to closed", {}, "lidPosition", 1.0f, 2.0f },
        { "felt", { { "feltVolume", 1.0f } }, "feltOn", 0.0f, 1.0f },
        { "compressor on and off",
          { { "compThreshold", -40.0f }, { "compRatio", 8.0f }, { "compAttack", 1.0f }, { "compMix", 1.0f } }, "compOn", 0.0f, 1.0f },
        { "compressor threshold", { { "compOn", 1.0f }, { "compRatio", 8.0f }, { "compAttack", 1.0f }, { "compMix", 1.0f } },
          "compThreshold", -10.0f, -40.0f },
        { "saturation on and off", { { "satDrive", 1.0f }, { "satMix", 1.0f } }, "satOn", 0.0f, 1.0f },
        { "filter on and off", { { "filterCutoff", 600.0f }, { "filterReso", 0.7f }, { "filterMode", 0.0f } }, "filterOn", 0.0f, 1.0f },
        { "filter mode", { { "filterOn", 1.0f }, { "filterCutoff", 1000.0f }, { "filterReso", 0.7f } }, "filterMode", 0.0f, 1.0f },
        { "filter opening fully", { { "filterOn", 1.0f }, { "filterReso", 0.7f }, { "filterMode", 0.0f } }, "filterCutoff", 600.0f, 20000.0f },
    };

    // The held notes with nothing moving: their own largest steps inside the blocks (the strike is over) are the
    // measure the moves must stay under, and at the edges they stay under it themselves.
    const auto still = render (library, controls[0], false);
    ASSERT_GT (still.insideBlocks, 1.0e-3f) << "the notes sound";
    EXPECT_LE (still.atEdges, still.insideBlocks) << "at sample " << still.edgeAt;

    for (const auto& control : controls)
    {
        SCOPED_TRACE (control.name);
        const auto moved = render (library, control, true);
        ASSERT_GT (moved.insideBlocks, 1.0e-4f);
        EXPECT_LE (moved.atEdges, moved.insideBlocks) << "at sample " << moved.edgeAt;
    }
}
} // namespace block_edge_step_tests

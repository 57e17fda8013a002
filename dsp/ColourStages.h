#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The colour stages of the block road: una corda, microphone position, tone and lid, felt.
// Each has a prepare that sizes its state and a process that never allocates. R is null for a mono buffer.

class ToneLidStage
{
public:
    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread; tone 0..1, lid 0 open, 1 half, 2 closed. */
    void process (float* left, float* right, int numSamples, float tone, int lidPosition) noexcept;

private:
    double sampleRate = 44100.0;
};

class UnaCordaStage
{
public:
    void prepare (double sampleRate);
    /** Audio thread; amount 0..1. */
    void process (float* left, float* right, int numSamples, float amount) noexcept;

private:
    double sampleRate = 44100.0;
};

class MicPositionStage
{
public:
    void prepare (double sampleRate);
    /** Audio thread; position 0 (close) .. 1 (far). */
    void process (float* left, float* right, int numSamples, float position) noexcept;

private:
    double sampleRate = 44100.0;
};

class FeltStage
{
public:
    void prepare (double sampleRate);
    /** Audio thread; amount 0 (off) .. 0.28. */
    void process (float* left, float* right, int numSamples, float amount) noexcept;

private:
    double sampleRate = 44100.0;
};

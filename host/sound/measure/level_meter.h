// Levels of sound as the host measures them, everywhere it measures them:
// processing, analysis, the report and the plot all read these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// One channel's samples of one block: the largest magnitude (NaN ignored)
// and how many samples are NaN or infinite.
struct BlockLevel {
    double peak = 0;
    int64_t nonFinite = 0;
};

BlockLevel MeasureBlock(const double* samples, size_t count);

// Samples beyond full scale (what an integer format clips).
int64_t CountBeyondFullScale(const double* samples, size_t count);

// One channel's output samples of one block, with their signs: the largest
// and the smallest sample (0 at most and at least: of a block of silence,
// 0 both; NaN ignored, infinities kept), the NaN and the non-finite samples.
struct SignedLevel {
    double most = 0, least = 0;
    int64_t nan = 0, nonFinite = 0;
    double Peak() const { return most >= -least ? most : -least; }  // +0 for silence
};

SignedLevel MeasureSignedBlock(const double* samples, size_t count);

// The gain the effect gave a block: output peak over input peak, 1 for silence.
inline double BlockGain(double inputPeak, double outputPeak) { return inputPeak > 0 ? outputPeak / inputPeak : 1.0; }

// One channel through the effect, block by block: running peaks in and out
// (and the output's largest and smallest sample, for what a format makes of
// them), the gains of the first, the loudest and the latest block with sound
// (a block whose input peak is above 0), clipped and non-finite counts.
class alignas(64) ChannelMeter {
public:
    void Input(const BlockLevel& level);
    // The block's output samples; `countClipped` where an integer format will
    // hold them (or analysis counts what it would clip).
    void Output(const double* samples, size_t count, bool countClipped);

    double InputPeak() const { return inputPeak; }
    double OutputPeak() const { return outputPeak; }
    double BlockInputPeak() const { return blockIn; }
    double BlockOutputPeak() const { return blockOut; }
    double OutputMost() const { return outputMost; }
    double OutputLeast() const { return outputLeast; }
    int64_t NanOutput() const { return nanOut; }
    // Whether any block had sound; the gains below are of such blocks (the
    // final one 1 when none had: silence is left as it is).
    bool HadSound() const { return hadSound; }
    double InitialGain() const { return initialGain; }
    double LargestGain() const { return largestGain; }
    int64_t LargestGainFrame() const { return largestGainFrame; }  // where the block with it starts
    double FinalGain() const { return finalGain; }
    int64_t Clipped() const { return clipped; }
    int64_t NonFiniteInput() const { return nonFiniteIn; }
    int64_t NonFiniteOutput() const { return nonFiniteOut; }

private:
    double inputPeak = 0, outputPeak = 0, blockIn = 0, blockOut = 0, finalGain = 1;
    double outputMost = 0, outputLeast = 0, initialGain = 1, largestGain = 1;
    bool hadSound = false;
    int64_t frames = 0, largestGainFrame = 0;
    int64_t clipped = 0, nonFiniteIn = 0, nonFiniteOut = 0, nanOut = 0;
};

}  // namespace host

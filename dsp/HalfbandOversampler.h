#pragma once

#include "Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace dornik
{

/** A cascade of 2x stages, each a linear-phase halfband FIR up and down, run in
    polyphase form. Stage 0 sits between the host rate and 2x, stage 1 between 2x
    and 4x. prepare() is the only place that allocates. */
class HalfbandOversampler
{
public:
    /** One halfband FIR of N = 4n + 3 taps. Every odd tap but the centre one is
        zero, so only the even branch (2n + 2 taps, symmetric: n + 1 products) and
        the centre tap, exactly 0.5, are computed. */
    struct Fir
    {
        /** Copies the designed taps and sizes the histories; message thread (prepare). */
        void init (const juce::dsp::FIR::Coefficients<float>& c);
        /** Clears both channels' histories; message thread (prepare). */
        void reset() noexcept;

        std::vector<float> taps;              ///< all N taps as designed
        std::vector<float> evenTaps;          ///< taps[0], taps[2] .. taps[2n]: the first half of the even branch
        int evenCount = 0;                    ///< n + 1
        int size = 0;                         ///< N
        int centre = 0;                       ///< 2n + 1, index of the centre tap
        int delayLength = 0;                  ///< n
        int branchLength = 0;                 ///< 2n + 2, taps of the even branch
        std::vector<float> window[2];         ///< even-branch history per channel, stored twice (2 x branchLength)
        std::vector<float> delay[2];          ///< odd-branch delay of the down pass per channel (delayLength + 1)
        int windowPos[2] {};                  ///< write position in window, 0 after reset
        int delayPos[2] {};                   ///< position in delay, delayLength after reset

        /** Vector paths: the same histories kept in time order, so that the sums of
            a whole chunk are independent and computed side by side. history holds
            the centre (2n + 1) newest even-branch inputs, then the chunk's;
            oddHistory the n + 1 newest odd inputs of the down pass, then the chunk's. */
        std::vector<float> history[2];        ///< even-branch inputs per channel, oldest first; audio thread
        std::vector<float> oddHistory[2];     ///< down pass odd inputs per channel, oldest first; audio thread

        /** Sizes the vector paths' histories for chunks of up to maxInputs even-branch inputs; message thread. */
        void sizeHistories (int maxInputs);

        /** Writes v into the window of channel ch and returns the even-branch sum
            E = sum over j of evenTaps[j] * (w[j] + w[2n+1-j]), w[0] the newest. */
        inline float pushEven (int ch, float v) noexcept
        {
            int pos = windowPos[ch];
            if (pos == 0)
                pos = branchLength;
            float* const win = window[ch].data();
            win[pos - 1] = v;
            win[pos - 1 + branchLength] = v;

            const float* const w = win + pos - 1;
            const float* const h = evenTaps.data();
            const int last = branchLength - 1;
            float sum = 0.0f;
            for (int j = 0; j < evenCount; ++j)
                sum += h[j] * (w[j] + w[last - j]);

            windowPos[ch] = pos - 1;
            return sum;
        }

        /** The value written n pushes before the newest one (valid right after pushEven). */
        inline float delayedEven (int ch) const noexcept
        {
            return window[ch][(size_t) (windowPos[ch] + delayLength)];
        }
    };

    /** One 2x stage: its two filters and the signal at its high rate. */
    struct Stage
    {
        Fir up;                               ///< interpolation filter
        Fir down;                             ///< decimation filter
        std::vector<float> left, right;       ///< a whole chunk at this stage's high rate; audio thread
    };

    /** Designs, sizes and resets for numStages stages (0, 1 or 2) at a host rate; message thread. */
    void prepare (double hostRate, int numStages, int maxBlockSize);
    /** Clears every filter history (not the stage buffers); message thread. */
    void reset() noexcept;

    /** Raises n host samples per channel through every stage; audio thread. */
    void up (const float* left, const float* right, int n) noexcept;
    /** Brings the last stage's 2^K * n samples back down to n host samples; audio thread. */
    void down (float* left, float* right, int n) noexcept;

    /** Left channel at the top rate, after up(); audio thread. */
    float* topLeft() noexcept { return stages.back().left.data(); }
    /** Right channel at the top rate, after up(); audio thread. */
    float* topRight() noexcept { return stages.back().right.data(); }

    std::vector<Stage> stages;                ///< stage 0 nearest the host rate
    Path path = Path::reference;              ///< which code runs the passes (resolved, never automatic); set before prepare
    double latency = 0.0;                     ///< round trip in host samples, may be fractional
    double osRate = 0.0;                      ///< host rate x 2^numStages, Hz
    int numStages = 0;                        ///< 0, 1 or 2

private:
    static void upStage (Fir& fir, const float* in, float* out, int n, int ch) noexcept;
    static void downStage (Fir& fir, const float* in, float* out, int n, int ch) noexcept;
    void upStageVector (Fir& fir, const float* in, float* out, int n, int ch) noexcept;
    void downStageVector (Fir& fir, const float* in, float* out, int n, int ch) noexcept;

    std::vector<float> sums;                  ///< vector paths: even-branch sums of one stage and channel; audio thread
};

} // namespace dornik

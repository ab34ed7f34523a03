#pragma once

#include "simd/Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <cstring>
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
            a whole chunk are independent and computed side by side. From position
            historyAt on, history holds the centre (2n + 1) newest even-branch inputs,
            then the chunk's; oddHistory the n + 1 newest odd inputs of the down pass,
            then the chunk's. Each chunk moves the position on by its length, and only
            when the next chunk would not fit do the newest inputs move back to the
            front (room: the longest chunk and historySlack more), so that short
            chunks do not copy the whole history each time. */
        std::vector<float> history[2];        ///< even-branch inputs per channel, oldest first; audio thread
        std::vector<float> oddHistory[2];     ///< down pass odd inputs per channel, oldest first; audio thread
        int historyAt[2] {};                  ///< where both histories of a channel start; audio thread
        int historyRoom = 0;                  ///< inputs either history holds past its newest; set by sizeHistories

        /** Room in the histories past the longest chunk: four times the centre, so that
            chunks shorter than the filter move the history back at most every fourth time. */
        int historySlack() const noexcept { return 4 * centre; }

        /** The start of channel ch's histories for a chunk of n inputs: where the last
            chunk left them, or moved back to the front first when this one would not
            fit (the odd inputs too with odd: the down pass's); audio thread. */
        inline int historyFor (int ch, int n, bool odd) noexcept
        {
            int& at = historyAt[ch];
            if (at + n > historyRoom)
            {
                std::memmove (history[ch].data(), history[ch].data() + at, sizeof (float) * (size_t) centre);
                if (odd)
                    std::memmove (oddHistory[ch].data(), oddHistory[ch].data() + at, sizeof (float) * (size_t) (delayLength + 1));
                at = 0;
            }
            return at;
        }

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
        Stage() = default;
        Stage (Stage&&) noexcept = default;   // the storage moves with its chunks' pointers
        Stage& operator= (Stage&&) noexcept = default;
        Stage (const Stage&) = delete;        // a copy's pointers would point into the original
        Stage& operator= (const Stage&) = delete;

        Fir up;                               ///< interpolation filter
        Fir down;                             ///< decimation filter
        std::vector<float> storage;           ///< both channels' chunks, staggered (see prepare); set by prepare
        float* left = nullptr;                ///< left chunk at this stage's high rate, in storage; audio thread
        float* right = nullptr;               ///< right chunk, half a 4 KB page on from left; audio thread
        int length = 0;                       ///< samples per channel in a chunk at this rate; set by prepare
    };

    /** Designs, sizes and resets for numStages stages (0, 1 or 2) at a host rate, for
        the passes of a resolved path; message thread. */
    void prepare (double hostRate, int numStages, int maxChunkSize, Path path = Path::reference);
    /** Clears every filter history (not the stage buffers); message thread. */
    void reset() noexcept;

    /** Raises n host samples per channel through every stage; audio thread. */
    void up (const float* left, const float* right, int n) noexcept { kernels->up (*this, left, right, n); }
    /** Brings the last stage's 2^K * n samples back down to n host samples; audio thread. */
    void down (float* left, float* right, int n) noexcept { kernels->down (*this, left, right, n); }

    /** up() and down() sample by sample through the filters' windows (the reference path); audio thread. */
    void upReference (const float* left, const float* right, int n) noexcept;
    void downReference (float* left, float* right, int n) noexcept;

    /** Left channel at the top rate, after up(); audio thread. */
    float* topLeft() noexcept { return stages.back().left; }
    /** Right channel at the top rate, after up(); audio thread. */
    float* topRight() noexcept { return stages.back().right; }

    /** up() and down() on float vectors V: each stage's even-branch sums of a whole
        chunk side by side from the histories (the vector paths); audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) inline void upVector (const float* left, const float* right, int n) noexcept
    {
        upPass (left, right, n, [this] (Fir& fir, const float* in, float* out, int count, int ch)
                __attribute__ ((always_inline)) { upStageVector<V> (fir, in, out, count, ch); });
    }

    template <typename V>
    __attribute__ ((always_inline)) inline void downVector (float* left, float* right, int n) noexcept
    {
        downPass (left, right, n, [this] (Fir& fir, const float* in, float* out, int count, int ch)
                  __attribute__ ((always_inline)) { downStageVector<V> (fir, in, out, count, ch); });
    }

    std::vector<Stage> stages;                ///< stage 0 nearest the host rate
    double latency = 0.0;                     ///< round trip in host samples, may be fractional
    double osRate = 0.0;                      ///< host rate x 2^numStages, Hz
    int numStages = 0;                        ///< 0, 1 or 2

private:
    static void upStage (Fir& fir, const float* in, float* out, int n, int ch) noexcept;
    static void downStage (Fir& fir, const float* in, float* out, int n, int ch) noexcept;

    /** The up pass through every stage, stage (fir, in, out, count, channel) for each
        stage's filter and channel. */
    template <typename StageFn>
    __attribute__ ((always_inline)) inline void upPass (const float* left, const float* right, int n, StageFn&& stage) noexcept
    {
        for (size_t k = 0; k < stages.size(); ++k)
        {
            auto& s = stages[k];
            stage (s.up, k == 0 ? left : stages[k - 1].left, s.left, n << k, 0);
            stage (s.up, k == 0 ? right : stages[k - 1].right, s.right, n << k, 1);
        }
    }

    /** The down pass, last stage first. */
    template <typename StageFn>
    __attribute__ ((always_inline)) inline void downPass (float* left, float* right, int n, StageFn&& stage) noexcept
    {
        for (size_t k = stages.size(); k-- > 0;)
        {
            auto& s = stages[k];
            stage (s.down, s.left, k == 0 ? left : stages[k - 1].left, n << k, 0);
            stage (s.down, s.right, k == 0 ? right : stages[k - 1].right, n << k, 1);
        }
    }

    /** The even-branch sums of m consecutive outputs, out[i] = sum over j of
        h[j] * (hist[lead + i - j] + hist[i + j]), lead = 2n + 1: for each output the
        products are added in increasing j into a float starting at 0, as the
        sample-by-sample code does; only different outputs share a vector. */
    template <typename V>
    __attribute__ ((always_inline)) static inline void evenSums (const float* hist, const float* h, int count, int lead, float* out, int m) noexcept
    {
        using namespace simd;
        constexpr int W = lanes<V>;
        constexpr int G = 4;   // independent accumulators hide the adder's latency
        int i = 0;
        for (; i + G * W <= m; i += G * W)
        {
            V acc[G] = {};
            for (int j = 0; j < count; ++j)
            {
                const V hj = splat<V> (h[j]);
                for (int g = 0; g < G; ++g)
                    acc[g] += hj * (load<V> (hist + lead + i + g * W - j) + load<V> (hist + i + g * W + j));
            }
            for (int g = 0; g < G; ++g)
                store (out + i + g * W, acc[g]);
        }
        for (; i + W <= m; i += W)
        {
            V acc = {};
            for (int j = 0; j < count; ++j)
                acc += splat<V> (h[j]) * (load<V> (hist + lead + i - j) + load<V> (hist + i + j));
            store (out + i, acc);
        }
        for (; i < m; ++i)
        {
            float sum = 0.0f;
            for (int j = 0; j < count; ++j)
                sum += h[j] * (hist[lead + i - j] + hist[i + j]);
            out[i] = sum;
        }
    }

    template <typename V>
    __attribute__ ((always_inline)) inline void upStageVector (Fir& fir, const float* in, float* out, int n, int ch) noexcept
    {
        const int at = fir.historyFor (ch, n, false);
        float* const hist = fir.history[ch].data() + at;
        const int lead = fir.centre;
        for (int i = 0; i < n; ++i)
            hist[lead + i] = 2.0f * in[i];   // zero-stuffing halves the level; writing 2x restores it

        float* const e = sums.data();
        evenSums<V> (hist, fir.evenTaps.data(), fir.evenCount, lead, e, n);

        const float centreTap = fir.taps[(size_t) fir.centre];
        const float* const delayed = hist + lead - fir.delayLength;
        for (int i = 0; i < n; ++i)
        {
            out[2 * i] = e[i];
            out[2 * i + 1] = delayed[i] * centreTap;
        }
        fir.historyAt[ch] = at + n;
    }

    template <typename V>
    __attribute__ ((always_inline)) inline void downStageVector (Fir& fir, const float* in, float* out, int n, int ch) noexcept
    {
        const int at = fir.historyFor (ch, n, true);
        float* const hist = fir.history[ch].data() + at;
        float* const odd = fir.oddHistory[ch].data() + at;
        const int lead = fir.centre;
        const int oddLead = fir.delayLength + 1;
        for (int j = 0; j < n; ++j)
        {
            hist[lead + j] = in[2 * j];
            odd[oddLead + j] = in[2 * j + 1];
        }

        float* const e = sums.data();
        evenSums<V> (hist, fir.evenTaps.data(), fir.evenCount, lead, e, n);

        // Odd inputs reach the centre tap n + 1 outputs later.
        const float centreTap = fir.taps[(size_t) fir.centre];
        for (int j = 0; j < n; ++j)
            out[j] = e[j] + odd[j] * centreTap;
        fir.historyAt[ch] = at + n;
    }

    const simd::Kernels* kernels = &simd::kernelsFor (Path::reference);   ///< the passes of the prepared path; set by prepare
    std::vector<float> sums;                  ///< vector paths: even-branch sums of one stage and channel; audio thread
};

} // namespace dornik

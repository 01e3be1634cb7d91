// The send effects' inner loops, compiled once per instruction set like the voice lanes and
// chosen with them at run time (see LaneBuild).
#ifndef HWY_DISABLED_TARGETS
 #define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file under this name again for each enabled instruction set, so
// the path must follow the file when it moves, and everything up to the HWY_ONCE part has to
// compile several times over.
#define HWY_TARGET_INCLUDE "engine/EffectLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/EffectLanes.h"
#include "engine/VoiceKernel.h"

#include <algorithm>
#include <cmath>

// From here to HWY_AFTER_NAMESPACE the functions are compiled for the instruction set of the
// current pass. HWY_NAMESPACE takes a different name in each pass (N_AVX2, N_SSE4 and so on),
// which lets functions of the same name exist side by side.
HWY_BEFORE_NAMESPACE();

namespace tarnwick::HWY_NAMESPACE
{
    namespace hn = hwy::HWY_NAMESPACE;

    // Eight combs at most side by side.
    using D = hn::CappedTag<float, 8>;
    using V = hn::Vec<D>;

    // The framework's anti-denormal rounding, which the reverb keeps so that it sounds the
    // same: on Intel it adds and removes 0.1, which snaps tiny values to a grid of about
    // 7.5e-9 (so a reverb tail never quite dies away; see the tail-end rule in SendEffects).
    HWY_INLINE float snap (float x)
    {
       #if HWY_ARCH_X86
        // The two steps must stay separate and in this order. Near 0.1 neighbouring floats lie
        // about 7.5e-9 apart, so 1e-9 is rounded away by the addition and comes back as 0. A
        // compiler allowed to cancel the pair would remove the effect.
        x += 0.1f;
        x -= 0.1f;
       #endif
        return x;
    }

    // The vector form takes the same two steps in the same order as the scalar one, because the
    // comb loop uses both within one run and the values must agree.
    HWY_INLINE V snap (D d, V x)
    {
       #if HWY_ARCH_X86
        x = hn::Sub (hn::Add (x, hn::Set (d, 0.1f)), hn::Set (d, 0.1f));
       #else
        (void) d;
       #endif
        return x;
    }

    // Rows of N lanes become columns: on return v[j] holds lane j of every input row, for
    // N = 8 (two 128-bit blocks), 4 (one) or 1. Doing it twice gives the rows back.
    template <size_t N>
    HWY_INLINE void transpose (D d, V* v)
    {
#if HWY_TARGET == HWY_SCALAR
        // With a single lane a row is its own column, so there is nothing to move.
        static_assert (N == 1);
        (void) d;
        (void) v;
#else
        {
            // Seen as doubles, two neighbouring floats move as one unit, which is what the second
            // stage of the transpose needs.
            const hn::Repartition<double, D> dd;
            // Within each 128-bit block, il joins the lower pairs of a and b and iu the upper
            // pairs, a's pair coming first.
            const auto il = [&] (V a, V b) { return hn::BitCast (d, hn::InterleaveLower (dd, hn::BitCast (dd, a), hn::BitCast (dd, b))); };
            const auto iu = [&] (V a, V b) { return hn::BitCast (d, hn::InterleaveUpper (dd, hn::BitCast (dd, a), hn::BitCast (dd, b))); };

            if constexpr (N == 4)
            {
                // With rows a, b, c, d, t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1. Joining their
                // lower pairs gives a0 b0 c0 d0, the first column, and their upper pairs give the
                // second. t1 and t3 yield columns three and four the same way.
                const auto t0 = hn::InterleaveLower (d, v[0], v[1]), t1 = hn::InterleaveUpper (d, v[0], v[1]);
                const auto t2 = hn::InterleaveLower (d, v[2], v[3]), t3 = hn::InterleaveUpper (d, v[2], v[3]);
                v[0] = il (t0, t2);
                v[1] = iu (t0, t2);
                v[2] = il (t1, t3);
                v[3] = iu (t1, t3);
            }
            else
            {
                static_assert (N == 8);
                // The interleaves never cross a 128-bit block, so eight lanes need a third stage.
                // The results go through t and u because each stage reads values that writing in
                // place would already have replaced.
                V t[8], u[8];

                for (size_t k = 0; k < 8; k += 2)
                {
                    t[k] = hn::InterleaveLower (d, v[k], v[k + 1]);
                    t[k + 1] = hn::InterleaveUpper (d, v[k], v[k + 1]);
                }

                // After this stage u[0] to u[3] hold columns of rows 0 to 3, and u[4] to u[7]
                // those of rows 4 to 7. The lower block of u[k] is column k and its upper block
                // column k + 4.
                for (size_t k = 0; k < 8; k += 4)
                {
                    u[k] = il (t[k], t[k + 2]);
                    u[k + 1] = iu (t[k], t[k + 2]);
                    u[k + 2] = il (t[k + 1], t[k + 3]);
                    u[k + 3] = iu (t[k + 1], t[k + 3]);
                }

                // The two halves of each column meet here: the lower blocks of u[k] and u[k + 4]
                // make column k, the upper blocks column k + 4.
                for (size_t k = 0; k < 4; ++k)
                {
                    v[k] = hn::ConcatLowerLower (d, u[k + 4], u[k]);
                    v[k + 4] = hn::ConcatUpperUpper (d, u[k + 4], u[k]);
                }
            }
        }
#endif
    }

    // ramping is a template parameter so that the choice costs nothing per sample, and so that
    // dampings and gains are not read at all when it is false; they may then be null. lines and
    // last need eight entries each, and every line numSamples consecutive samples, since no
    // wrapping is done here. The lines must not overlap each other, input or sum, because a block
    // is read whole before it is written back.
    template <bool ramping>
    HWY_INLINE void runCombLanes (float* const* lines, const float* input, float* sum, int numSamples, float* last,
                                  float damping, const float* dampings, float gain, const float* gains)
    {
        const D d;
        // N is both the number of combs handled together and the number of samples in a block,
        // which makes each block the square that the transpose requires.
        constexpr size_t N = hn::MaxLanes (D());
        const auto heldAmount = hn::Set (d, damping), heldKept = hn::Set (d, 1.0f - damping), heldGain = hn::Set (d, gain);

        // Eight lanes take one pass, four take two and a single lane eight. The groups run in
        // ascending order, so sum still receives the combs from 0 to 7; another order would round
        // differently.
        for (size_t first = 0; first < 8; first += N)
        {
            // One lane of filter memory per comb, carried from block to block.
            auto state = hn::LoadU (d, last + first);
            int i = 0;

            // With 19 samples and eight lanes, blocks start at 0 and 8, and samples 16 to 18 are
            // left to the scalar loop below.
            for (; i + (int) N <= numSamples; i += (int) N)
            {
                V v[N];
                auto total = hn::LoadU (d, sum + i);

                // The combs' outputs add up in comb order.
                for (size_t k = 0; k < N; ++k)
                {
                    v[k] = hn::LoadU (d, lines[first + k] + i);
                    total = hn::Add (total, v[k]);
                }

                hn::StoreU (total, d, sum + i);
                // A damping filter needs its own previous value, so it cannot run in parallel
                // along time. Turning the block round puts the eight or four independent combs in
                // the lanes instead.
                transpose<N> (d, v);

                // Now v[j] holds sample i + j of every comb: the damping filters step, and
                // each comb's slot takes the input and the damped, fed-back echo.
                for (size_t j = 0; j < N; ++j)
                {
                    const auto at = i + (int) j;
                    const auto amount = ramping ? hn::Set (d, dampings[at]) : heldAmount;
                    const auto kept = ramping ? hn::Set (d, 1.0f - dampings[at]) : heldKept;
                    const auto g = ramping ? hn::Set (d, gains[at]) : heldGain;
                    // The filter steps first, and its new value is what gets fed back. Multiply
                    // and add stay separate operations, since a fused one rounds only once and
                    // could differ from the scalar loop.
                    state = snap (d, hn::Add (hn::Mul (v[j], kept), hn::Mul (state, amount)));
                    v[j] = snap (d, hn::Add (hn::Set (d, input[at]), hn::Mul (state, g)));
                }

                // Back to one row per comb, the layout in which the lines are stored.
                transpose<N> (d, v);

                for (size_t k = 0; k < N; ++k)
                    hn::StoreU (v[k], d, lines[first + k] + i);
            }

            // The memory must be stored before the scalar loop, which picks it up from last and
            // carries on at sample i.
            hn::StoreU (state, d, last + first);

            // The last few samples one comb at a time.
            for (size_t k = first; k < first + N; ++k)
            {
                auto value = last[k];
                auto* line = lines[k];

                for (int j = i; j < numSamples; ++j)
                {
                    const auto amount = ramping ? dampings[j] : damping;
                    sum[j] += line[j];
                    // This follows the vector step operation for operation, so where a run is
                    // split between the two loops does not alter the result.
                    value = snap (line[j] * (1.0f - amount) + value * amount);
                    line[j] = snap (input[j] + value * (ramping ? gains[j] : gain));
                }

                last[k] = value;
            }
        }
    }

    // Either both ramps are given or neither is.
    void RunCombs (float* const* lines, const float* input, float* sum, int numSamples, float* last,
                   float damping, const float* dampings, float gain, const float* gains)
    {
        // If only one of the two ramps is given, it is ignored and both constants are used.
        if (dampings != nullptr && gains != nullptr)
            runCombLanes<true> (lines, input, sum, numSamples, last, damping, dampings, gain, gains);
        else
            runCombLanes<false> (lines, input, sum, numSamples, last, damping, dampings, gain, gains);
    }

    // line and x must not overlap. Both old values are copied before either is overwritten: with
    // 0.4 in the line and an input of 1, the line becomes 1.2 and the output −0.6.
    void AllPass (float* HWY_RESTRICT line, float* HWY_RESTRICT x, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto buffered = line[i];
            const auto in = x[i];
            line[i] = snap (in + buffered * 0.5f);
            x[i] = buffered - in;
        }
    }

    // (float) ((double) ms × rate / 1000) for each lane, as a single sample works it out.
    HWY_INLINE V millisecondsToSamples (D d, V ms, double sampleRate)
    {
#if HWY_TARGET == HWY_SCALAR
        return hn::Set (d, (float) ((double) hn::GetLane (ms) * sampleRate / 1000.0));
#else
        // The doubles of a full vector cover only half as many floats, so the two halves are
        // converted separately. Multiplying before dividing keeps the rounding of the
        // single-sample formula: 20 ms at 48000 Hz gives 960 samples.
        const hn::Half<D> dh;
        const hn::Repartition<double, D> dd;
        const auto rate = hn::Set (dd, sampleRate), thousand = hn::Set (dd, 1000.0);
        const auto low = hn::Div (hn::Mul (hn::PromoteTo (dd, hn::LowerHalf (dh, ms)), rate), thousand);
        const auto high = hn::Div (hn::Mul (hn::PromoteTo (dd, hn::UpperHalf (dh, ms)), rate), thousand);
        // Combine takes the upper half first.
        return hn::Combine (d, hn::DemoteTo (dh, high), hn::DemoteTo (dh, low));
#endif
    }

    // Each lfo value should lie within −pi to +pi, because the sine folds its argument only once.
    // longest must not be negative and must fit an int. A null volumes selects the constant
    // volume.
    void ChorusDelays (const float* lfo, float volume, const float* volumes, float centreMs, double sampleRate,
                       float longest, int* whole, float* fraction, int numSamples)
    {
        const D d;
        const hn::RebindToSigned<D> di;
        constexpr size_t N = hn::MaxLanes (D());

        // The polynomial sine of fastmath::sin, folded the same way.
        const auto halfPi = hn::Set (d, 1.57079637f), piHigh = hn::Set (d, 3.14159274f), piLow = hn::Set (d, -8.74227766e-08f);
        // c0 to c4 are the factors of r to the powers 11, 9, 7, 5 and 3, in the order in which the
        // polynomial below uses them.
        const auto c0 = hn::Set (d, -2.50521084e-8f), c1 = hn::Set (d, 2.75573192e-6f), c2 = hn::Set (d, -1.98412698e-4f),
                   c3 = hn::Set (d, 8.33333333e-3f), c4 = hn::Set (d, -1.66666667e-1f);
        const auto modulation = hn::Set (d, 20.0f), centre = hn::Set (d, centreMs), oneMs = hn::Set (d, 1.0f);
        const auto zero = hn::Zero (d), top = hn::Set (d, longest), constantVolume = hn::Set (d, volume);

        const auto sweep = [&] (V x, V volumeNow, V& part)
        {
            // Since sin (pi − x) equals sin (x), an argument beyond a quarter turn is folded back
            // to where the polynomial is accurate: 3 becomes about 0.1416. Pi comes in two parts,
            // and the small correction is added after the subtraction so that it isn't lost in
            // rounding.
            const auto above = hn::Add (hn::Sub (piHigh, x), piLow);
            const auto below = hn::Sub (hn::Sub (hn::Neg (piHigh), x), piLow);
            const auto r = hn::IfThenElse (hn::Gt (x, halfPi), above, hn::IfThenElse (hn::Lt (x, hn::Neg (halfPi)), below, x));
            const auto r2 = hn::Mul (r, r);
            auto p = c0;
            p = hn::Add (hn::Mul (p, r2), c1);
            p = hn::Add (hn::Mul (p, r2), c2);
            p = hn::Add (hn::Mul (p, r2), c3);
            p = hn::Add (hn::Mul (p, r2), c4);
            const auto sine = hn::Mul (hn::Add (r, hn::Mul (hn::Mul (r, r2), p)), volumeNow);
            // std::max (1, x) as a select, so that every build turns a NaN into 1 ms as it does.
            const auto swept = hn::Add (hn::Mul (modulation, sine), centre);
            const auto ms = hn::IfThenElse (hn::Lt (oneMs, swept), swept, oneMs);
            // Limiting to zero and above makes the truncation below a rounding down, so the
            // fraction stays from 0 up to but not including 1: 576.25 splits into 576 and 0.25.
            // The upper limit keeps the reads within the delay line.
            const auto delay = hn::Min (hn::Max (millisecondsToSamples (d, ms, sampleRate), zero), top);
            const auto truncated = hn::ConvertTo (di, delay);
            part = hn::Sub (delay, hn::ConvertTo (d, truncated));
            return truncated;
        };

        int i = 0;

        for (; i + (int) N <= numSamples; i += (int) N)
        {
            V part;
            const auto truncated = sweep (hn::LoadU (d, lfo + i), volumes != nullptr ? hn::LoadU (d, volumes + i) : constantVolume, part);
            hn::StoreU (truncated, di, whole + i);
            hn::StoreU (part, d, fraction + i);
        }

        if (i < numSamples)
        {
            // The last few samples through a full vector.
            HWY_ALIGN float x[N] {}, volumeNow[N] {}, parts[N];
            // The unused lanes start at zero so that they compute from defined values; only the
            // first count results are copied out. Going through sweep again gives these samples
            // the same arithmetic as the full blocks.
            HWY_ALIGN int wholes[N];
            const auto count = numSamples - i;

            for (int j = 0; j < count; ++j)
            {
                x[j] = lfo[i + j];
                volumeNow[j] = volumes != nullptr ? volumes[i + j] : volume;
            }

            V part;
            // sweep fills part through its reference, so part may only be stored after this
            // statement.
            hn::Store (sweep (hn::Load (d, x), hn::Load (d, volumeNow), part), di, wholes);
            hn::Store (part, d, parts);

            for (int j = 0; j < count; ++j)
            {
                whole[i + j] = wholes[j];
                fraction[i + j] = parts[j];
            }
        }
    }

    // in and out carry no HWY_RESTRICT because scaling in place is allowed.
    void Scale (const float* in, float* out, float gain, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] = in[i] * gain;
    }

    // The loop has no early exit, which leaves it open to vectorising. Negative zero counts as
    // zero, a NaN as non-zero, and an empty run gives false.
    bool AnyNonZero (const float* HWY_RESTRICT x, int numSamples)
    {
        int any = 0;

        for (int i = 0; i < numSamples; ++i)
            any |= x[i] != 0.0f ? 1 : 0;

        return any != 0;
    }

    // A NaN fails the comparison and so does not count, unlike in AnyNonZero.
    bool AnyAtLeast (const float* HWY_RESTRICT x, float level, int numSamples)
    {
        int any = 0;

        for (int i = 0; i < numSamples; ++i)
            any |= std::abs (x[i]) >= level ? 1 : 0;

        return any != 0;
    }

    // The brackets fix the order of the additions, and with it the rounding, for every build.
    void AddReturns (float* HWY_RESTRICT x, const float* r, const float* d, const float* k, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            x[i] = ((x[i] + r[i]) + d[i]) + k[i];
    }

    // A fraction of 0 gives value1. For example, 0.2 and 0.6 with a fraction of 0.25 give 0.3. out
    // must not overlap either input.
    void LerpRun (const float* HWY_RESTRICT value1, const float* HWY_RESTRICT value2, float fraction,
                  float* HWY_RESTRICT out, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] = value1[i] + fraction * (value2[i] - value1[i]);
    }

    // io is input and output at once, so the line must take its sample before the echo replaces
    // it. fedBack and echo have to be separate from line and io; they cannot point straight into
    // the stretch being written.
    void WriteEchoes (float* HWY_RESTRICT line, float* HWY_RESTRICT io, const float* HWY_RESTRICT fedBack,
                      const float* HWY_RESTRICT echo, float feedback, float returnLevel, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            line[i] = io[i] + fedBack[i] * feedback;
            io[i] = echo[i] * returnLevel;
        }
    }

    // Strictly above: a sample exactly at the level does not count here, while it does in
    // AnyAtLeast.
    bool AnyAbove (const float* HWY_RESTRICT x, float level, int numSamples)
    {
        int any = 0;

        for (int i = 0; i < numSamples; ++i)
            any |= std::abs (x[i]) > level ? 1 : 0;

        return any != 0;
    }

    void SumScaled (const float* HWY_RESTRICT a, const float* HWY_RESTRICT b, float* HWY_RESTRICT out, float gain, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] = (a[i] + b[i]) * gain;
    }

    // x supplies the dry signal and receives the mix, so wetSignal must be a separate buffer.
    void WetDry (const float* HWY_RESTRICT wetSignal, float* HWY_RESTRICT x, float wet, float dry, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            x[i] = wetSignal[i] * wet + x[i] * dry;
    }

    // Both results are also inputs and must be set beforehand. With no samples they come back
    // unchanged.
    void WholeRange (const int* whole, int numSamples, int* shortest, int* longest)
    {
        const hn::RebindToSigned<D> di;
        constexpr size_t N = hn::MaxLanes (D());
        // Every lane starts from the caller's values, so these take part in the comparison without
        // a separate step at the end.
        auto low = hn::Set (di, *shortest), high = hn::Set (di, *longest);
        int i = 0;

        for (; i + (int) N <= numSamples; i += (int) N)
        {
            const auto w = hn::LoadU (di, whole + i);
            low = hn::Min (low, w);
            high = hn::Max (high, w);
        }

        // The lanes are reduced to one value each, and the remaining samples are then compared
        // singly.
        auto lowest = hn::GetLane (hn::MinOfLanes (di, low)), highest = hn::GetLane (hn::MaxOfLanes (di, high));

        for (; i < numSamples; ++i)
        {
            lowest = std::min (lowest, whole[i]);
            highest = std::max (highest, whole[i]);
        }

        *shortest = lowest;
        *longest = highest;
    }

    // samples needs size + 1 entries, as the highest position reads samples[size]. The lowest
    // reads samples[0] as the older neighbour of samples[1], so that entry has to repeat
    // samples[size]. Positions are wrapped only once and only upwards: write + i − whole[i] must
    // lie from −size to size − 1.
    void ChorusReads (const float* samples, int size, int write, const int* whole, const float* fraction,
                      float* wet, int numSamples)
    {
        const D d;
        const hn::RebindToSigned<D> di;
        constexpr size_t N = hn::MaxLanes (D());
        const auto iota = hn::Iota (di, 0);
        const auto sizes = hn::Set (di, size);
        int i = 0;

        for (; i + (int) N <= numSamples; i += (int) N)
        {
            auto newer = hn::Sub (hn::Add (hn::Set (di, write + i), iota), hn::LoadU (di, whole + i));
            // With a size of 1000, a write position of 10 and a delay of 30, the position is −20
            // and becomes 980, so samples[981] and samples[980] are read.
            newer = hn::Add (newer, hn::IfThenElseZero (hn::Lt (newer, hn::Zero (di)), sizes));
            // value1 is the newer neighbour and value2 the older one, so a growing fraction moves
            // the read further back in time.
            const auto value1 = hn::GatherIndex (d, samples + 1, newer);
            const auto value2 = hn::GatherIndex (d, samples, newer);
            hn::StoreU (hn::Add (value1, hn::Mul (hn::LoadU (d, fraction + i), hn::Sub (value2, value1))), d, wet + i);
        }

        for (; i < numSamples; ++i)
        {
            // The same wrap and the same order of arithmetic as in the vector loop.
            auto newer = write + i - whole[i];
            newer += newer < 0 ? size : 0;
            const auto value1 = samples[newer + 1];
            const auto value2 = samples[newer];
            wet[i] = value1 + fraction[i] * (value2 - value1);
        }
    }
}

HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarnwick::effectLanes
{
    namespace
    {
        // The entries are matched to the members of Kernels by position alone. anyAtLeast and
        // anyAbove have the same type, so swapping them would still compile; a new kernel must be
        // added in the same place in all three lists.
        Kernels kernelsOf (LaneBuild build) noexcept
        {
           #if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && (HWY_TARGETS & HWY_SSE4)
            // N_AVX2 and N_SSE4 can only be named when both were compiled, which the condition
            // above ensures. Otherwise the requested build is ignored and the baseline below is
            // returned.
            switch (build)
            {
                case LaneBuild::avx2:
                    return { &N_AVX2::RunCombs, &N_AVX2::AllPass, &N_AVX2::ChorusDelays, &N_AVX2::ChorusReads, &N_AVX2::WholeRange,
                             &N_AVX2::Scale, &N_AVX2::AnyNonZero, &N_AVX2::AnyAtLeast, &N_AVX2::AddReturns,
                             &N_AVX2::LerpRun, &N_AVX2::WriteEchoes, &N_AVX2::AnyAbove, &N_AVX2::SumScaled, &N_AVX2::WetDry };
                case LaneBuild::sse4:
                    return { &N_SSE4::RunCombs, &N_SSE4::AllPass, &N_SSE4::ChorusDelays, &N_SSE4::ChorusReads, &N_SSE4::WholeRange,
                             &N_SSE4::Scale, &N_SSE4::AnyNonZero, &N_SSE4::AnyAtLeast, &N_SSE4::AddReturns,
                             &N_SSE4::LerpRun, &N_SSE4::WriteEchoes, &N_SSE4::AnyAbove, &N_SSE4::SumScaled, &N_SSE4::WetDry };
                case LaneBuild::portable:
                    break;
            }
           #else
            (void) build;
           #endif

            // Static dispatch takes the best instruction set that the compiler's own settings
            // already assume, so it needs no check of the processor.
            return { &HWY_STATIC_DISPATCH (RunCombs), &HWY_STATIC_DISPATCH (AllPass),
                     &HWY_STATIC_DISPATCH (ChorusDelays), &HWY_STATIC_DISPATCH (ChorusReads), &HWY_STATIC_DISPATCH (WholeRange),
                     &HWY_STATIC_DISPATCH (Scale), &HWY_STATIC_DISPATCH (AnyNonZero), &HWY_STATIC_DISPATCH (AnyAtLeast),
                     &HWY_STATIC_DISPATCH (AddReturns), &HWY_STATIC_DISPATCH (LerpRun), &HWY_STATIC_DISPATCH (WriteEchoes),
                     &HWY_STATIC_DISPATCH (AnyAbove), &HWY_STATIC_DISPATCH (SumScaled), &HWY_STATIC_DISPATCH (WetDry) };
        }

        // Chosen before main runs, so the audio thread never waits for it.
        const Kernels chosen = kernelsOf (chosenLaneBuild());
    }

    // kernelsOf does not check the processor itself, so the test has to come first: calling a
    // kernel with unsupported instructions would crash. The build chosen for the functions below
    // is not affected.
    std::optional<Kernels> kernelsFor (LaneBuild build) noexcept
    {
        if (! processorRuns (build))
            return std::nullopt;

        return kernelsOf (build);
    }

    // This and the functions below go through the table in chosen. It is filled during static
    // initialisation, so they must not be called from another file's static initialisers, which
    // may run earlier.
    void runCombs (float* const* lines, const float* input, float* sum, int numSamples, float* last,
                   float damping, const float* dampings, float gain, const float* gains) noexcept
    {
        chosen.runCombs (lines, input, sum, numSamples, last, damping, dampings, gain, gains);
    }

    // The kernel's no-overlap promise is not visible in this signature but binds the caller all
    // the same, as it does for several of the functions below.
    void allPass (float* line, float* x, int numSamples) noexcept
    {
        chosen.allPass (line, x, numSamples);
    }

    void chorusDelays (const float* lfo, float volume, const float* volumes, float centreMs, double sampleRate,
                       float longest, int* whole, float* fraction, int numSamples) noexcept
    {
        chosen.chorusDelays (lfo, volume, volumes, centreMs, sampleRate, longest, whole, fraction, numSamples);
    }

    void chorusReads (const float* samples, int size, int write, const int* whole, const float* fraction,
                      float* wet, int numSamples) noexcept
    {
        chosen.chorusReads (samples, size, write, whole, fraction, wet, numSamples);
    }

    // shortest and longest must hold starting values, because the kernel reads them through these
    // pointers.
    void wholeRange (const int* whole, int numSamples, int& shortest, int& longest) noexcept
    {
        chosen.wholeRange (whole, numSamples, &shortest, &longest);
    }

    void scale (const float* in, float* out, float gain, int numSamples) noexcept
    {
        chosen.scale (in, out, gain, numSamples);
    }

    bool anyNonZero (const float* x, int numSamples) noexcept
    {
        return chosen.anyNonZero (x, numSamples);
    }

    bool anyAtLeast (const float* x, float level, int numSamples) noexcept
    {
        return chosen.anyAtLeast (x, level, numSamples);
    }

    void addReturns (float* x, const float* r, const float* d, const float* k, int numSamples) noexcept
    {
        chosen.addReturns (x, r, d, k, numSamples);
    }

    void lerpRun (const float* value1, const float* value2, float fraction, float* out, int numSamples) noexcept
    {
        chosen.lerpRun (value1, value2, fraction, out, numSamples);
    }

    void writeEchoes (float* line, float* io, const float* fedBack, const float* echo, float feedback, float returnLevel,
                      int numSamples) noexcept
    {
        chosen.writeEchoes (line, io, fedBack, echo, feedback, returnLevel, numSamples);
    }

    bool anyAbove (const float* x, float level, int numSamples) noexcept
    {
        return chosen.anyAbove (x, level, numSamples);
    }

    void sumScaled (const float* a, const float* b, float* out, float gain, int numSamples) noexcept
    {
        chosen.sumScaled (a, b, out, gain, numSamples);
    }

    void wetDry (const float* wetSignal, float* x, float wet, float dry, int numSamples) noexcept
    {
        chosen.wetDry (wetSignal, x, wet, dry, numSamples);
    }
}
#endif

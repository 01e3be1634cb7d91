// The voice lanes' sample loop, compiled once per instruction set and chosen at run time:
// the binaries run on any x86-64 (or ARM64) and use AVX2 or better where the machine has it.
#include <juce_core/juce_core.h>

// Two builds of the loop on x86-64: AVX2 (with FMA) and the baseline every x86-64 has. Elsewhere
// only the baseline (NEON on ARM64). The choice is made here rather than by the vector
// library's own run-time dispatch, whose shared library times the processor when it loads.
#ifndef HWY_DISABLED_TARGETS
 #define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4 | HWY_AVX3 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceKernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include "engine/VoiceKernel.h"

#include <algorithm>
#include <cmath>

#if HWY_ARCH_X86
 #include <cpuid.h>
#endif

#ifndef TARNWICK_SATURATION_TABLE
#define TARNWICK_SATURATION_TABLE
namespace tarnwick
{
    namespace
    {
        // The ladder filter's tanh table, built as the framework's lookup table builds its
        // points, so that the lanes saturate exactly as its ladder filter does.
        const std::array<float, 129> saturationTable = []
        {
            std::array<float, 129> points {};
            constexpr float minimum = -5.0f, maximum = 5.0f;
            constexpr size_t numPoints = 128;

            for (size_t i = 0; i < numPoints; ++i)
                points[i] = std::tanh (juce::jlimit (minimum, maximum, juce::jmap ((float) i, 0.0f, (float) (numPoints - 1), minimum, maximum)));

            points[numPoints] = points[numPoints - 1];
            return points;
        }();
    }
}
#endif

HWY_BEFORE_NAMESPACE();

namespace tarnwick::HWY_NAMESPACE
{
    namespace hn = hwy::HWY_NAMESPACE;

    // At most eight lanes: wider machines run the eight voices in one 256-bit vector.
    using D = hn::CappedTag<float, numVoiceLanes>;
    using V = hn::Vec<D>;
#if HWY_TARGET == HWY_SCALAR
    using DW = hn::Rebind<double, D>;   // one lane: the phase needs no halves
#else
    using DW = hn::Repartition<double, D>;
#endif
    using VW = hn::Vec<DW>;

    HWY_INLINE V polyBlep (D d, V t, V dt)
    {
        const auto one = hn::Set (d, 1.0f);
        const auto two = hn::Set (d, 2.0f);

        // Most samples of most lanes are far from an edge, where the correction is zero.
        if (hn::AllFalse (d, hn::Or (hn::Lt (t, dt), hn::Gt (t, hn::Sub (one, dt)))))
            return hn::Zero (d);
        const auto u1 = hn::Div (t, dt);
        const auto early = hn::Sub (hn::Sub (hn::Mul (two, u1), hn::Mul (u1, u1)), one);
        const auto u2 = hn::Div (hn::Sub (t, one), dt);
        const auto late = hn::Add (hn::Add (hn::Mul (u2, u2), hn::Mul (two, u2)), one);
        return hn::IfThenElse (hn::Lt (t, dt), early, hn::IfThenElseZero (hn::Gt (t, hn::Sub (one, dt)), late));
    }

    // tanh as a rational function, clamped where tanh is 1 to float precision; within
    // 5e-7 of std::tanh everywhere (the same curve the send effects' soft clip uses).
    HWY_INLINE V fastTanh (D d, V x)
    {
        const auto limit = hn::Set (d, 7.90531110763549805f);
        x = hn::Min (limit, hn::Max (hn::Neg (limit), x));
        const auto x2 = hn::Mul (x, x);

        auto p = hn::Set (d, -2.76076847742355e-16f);
        p = hn::MulAdd (p, x2, hn::Set (d, 2.00018790482477e-13f));
        p = hn::MulAdd (p, x2, hn::Set (d, -8.60467152213735e-11f));
        p = hn::MulAdd (p, x2, hn::Set (d, 5.12229709037114e-08f));
        p = hn::MulAdd (p, x2, hn::Set (d, 1.48572235717979e-05f));
        p = hn::MulAdd (p, x2, hn::Set (d, 6.37261928875436e-04f));
        p = hn::MulAdd (p, x2, hn::Set (d, 4.89352455891786e-03f));

        auto q = hn::Set (d, 1.19825839466702e-06f);
        q = hn::MulAdd (q, x2, hn::Set (d, 1.18534705686654e-04f));
        q = hn::MulAdd (q, x2, hn::Set (d, 2.26843463243900e-03f));
        q = hn::MulAdd (q, x2, hn::Set (d, 4.89352518554385e-03f));

        return hn::Div (hn::Mul (x, p), q);
    }

    // Advances a phase held in double precision (as a long note's phase must be, or it
    // drifts) and returns it in single precision.
    HWY_INLINE V advancePhase (D d, VW& low, [[maybe_unused]] VW& high, V dt)
    {
        const DW dw;
        const auto one = hn::Set (dw, 1.0);

#if HWY_TARGET == HWY_SCALAR
        low = hn::Add (low, hn::PromoteTo (dw, dt));
        low = hn::IfThenElse (hn::Ge (low, one), hn::Sub (low, one), low);
        return hn::DemoteTo (d, low);
#else
        const hn::Half<D> dh;

        low = hn::Add (low, hn::PromoteTo (dw, hn::LowerHalf (dh, dt)));
        high = hn::Add (high, hn::PromoteTo (dw, hn::UpperHalf (dh, dt)));
        low = hn::IfThenElse (hn::Ge (low, one), hn::Sub (low, one), low);
        high = hn::IfThenElse (hn::Ge (high, one), hn::Sub (high, one), high);

        return hn::Combine (d, hn::DemoteTo (dh, high), hn::DemoteTo (dh, low));
#endif
    }

    HWY_INLINE V oscillator (D d, int wave, V t, V dt)
    {
        const auto one = hn::Set (d, 1.0f);
        const auto half = hn::Set (d, 0.5f);

        switch (wave)
        {
            case 1:
            {
                auto t2 = hn::Add (t, half);
                t2 = hn::IfThenElse (hn::Ge (t2, one), hn::Sub (t2, one), t2);
                const auto level = hn::IfThenElse (hn::Lt (t, half), one, hn::Neg (one));
                return hn::Sub (hn::Add (level, polyBlep (d, t, dt)), polyBlep (d, t2, dt));
            }
            case 2:
                return hn::Sub (one, hn::Mul (hn::Set (d, 4.0f), hn::Abs (hn::Sub (t, half))));
            case 3:
                return hn::Sin (d, hn::Mul (hn::Set (d, 6.283185307179586f), t));
            default:
                return hn::Sub (hn::Sub (hn::Mul (hn::Set (d, 2.0f), t), one), polyBlep (d, t, dt));
        }
    }

    // The ladder filter's tanh: a 128-point table over -5..5, linearly interpolated.
    template <class Tag, class Vec>
    HWY_INLINE Vec saturate (Tag d, const float* table, Vec x)
    {
        const hn::RebindToSigned<Tag> di;
        // A NaN never becomes an index out of the table: x86's max returns its second
        // operand when either is NaN (so -5 here), and the ARM conversion turns NaN into 0.
        const auto clamped = hn::Min (hn::Max (x, hn::Set (d, -5.0f)), hn::Set (d, 5.0f));
        const auto index = hn::Add (hn::Mul (hn::Set (d, 12.7f), clamped), hn::Set (d, 63.5f));
        const auto whole = hn::ConvertTo (di, index);
        const auto fraction = hn::Sub (index, hn::ConvertTo (d, whole));
        const auto x0 = hn::GatherIndex (d, table, whole);
        const auto x1 = hn::GatherIndex (d, table + 1, whole);
        return hn::Add (x0, hn::Mul (fraction, hn::Sub (x1, x0)));
    }

    void RenderVoiceLanes (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                           float* mix, int numSamples)
    {
        const D d;
        const DW dw;
        const auto lanes = hn::Lanes (d);
#if HWY_TARGET == HWY_SCALAR
        const size_t halfLanes = 0;  // the high half is unused: both halves name the one lane
#else
        const auto halfLanes = hn::Lanes (dw);
#endif
        const auto* table = saturationTable.data();

        const auto one = hn::Set (d, 1.0f);
        const auto subLevel = hn::Set (d, settings.subLevel);
        const auto oscLevel = hn::Set (d, settings.oscLevel);
        const auto mix1 = hn::Set (d, 1.0f - settings.mix);
        const auto mix2 = hn::Set (d, settings.mix);
        const auto driveGain = hn::Set (d, settings.driveGain);
        const auto driveSaturation = hn::Set (d, settings.inverseDriveSaturation);
        const auto cutoffHz = hn::Set (d, settings.cutoffHz);
        const auto envelopeAmount = hn::Set (d, settings.envelopeSemitones);
        const auto twelve = hn::Set (d, 12.0f);
        const auto ln2 = hn::Set (d, 0.693147180559945309f);
        const auto minimumCutoff = hn::Set (d, 20.0f);
        const auto maximumCutoff = hn::Set (d, settings.maximumCutoffHz);
        const auto cutoffScaler = hn::Set (d, settings.cutoffScaler);
        const auto smoothingSteps = hn::Set (d, settings.smoothingSteps);
        const auto filterDrive = hn::Set (d, settings.filterDrive);
        const auto filterDrive2 = hn::Set (d, settings.filterDrive2);
        const auto filterGain = hn::Set (d, settings.filterGain);
        const auto filterGain2 = hn::Set (d, settings.filterGain2);
        const auto comp = hn::Set (d, 0.5f);
        const auto minusFour = hn::Set (d, -4.0f);
        const auto outputGain = hn::Set (d, 1.2f);

        for (size_t base = 0; base < (size_t) numVoiceLanes; base += lanes)
        {
            const auto first = base == 0;

            VW phase1Low = hn::LoadU (dw, state.osc1Phase.data() + base), phase1High = hn::LoadU (dw, state.osc1Phase.data() + base + halfLanes);
            VW phase2Low = hn::LoadU (dw, state.osc2Phase.data() + base), phase2High = hn::LoadU (dw, state.osc2Phase.data() + base + halfLanes);
            VW subLow = hn::LoadU (dw, state.subPhase.data() + base), subHigh = hn::LoadU (dw, state.subPhase.data() + base + halfLanes);

            auto s0 = hn::LoadU (d, state.filter[0].data() + base);
            auto s1 = hn::LoadU (d, state.filter[1].data() + base);
            auto s2 = hn::LoadU (d, state.filter[2].data() + base);
            auto s3 = hn::LoadU (d, state.filter[3].data() + base);
            auto s4 = hn::LoadU (d, state.filter[4].data() + base);

            auto cutoff = hn::LoadU (d, state.cutoff.data() + base);
            auto cutoffTarget = hn::LoadU (d, state.cutoffTarget.data() + base);
            auto cutoffStep = hn::LoadU (d, state.cutoffStep.data() + base);
            auto cutoffCountdown = hn::LoadU (d, state.cutoffCountdown.data() + base);
            auto resonance = hn::LoadU (d, state.resonance.data() + base);
            const auto resonanceTarget = hn::LoadU (d, state.resonanceTarget.data() + base);
            const auto resonanceStep = hn::LoadU (d, state.resonanceStep.data() + base);
            auto resonanceCountdown = hn::LoadU (d, state.resonanceCountdown.data() + base);
            auto lastFilterEnvelope = hn::LoadU (d, state.lastFilterEnvelope.data() + base);
            const auto resonanceRamps = ! hn::AllFalse (d, hn::Gt (resonanceCountdown, hn::Zero (d)));

            const auto heldDt1 = hn::LoadU (d, state.dt1.data() + base);
            const auto heldDt2 = hn::LoadU (d, state.dt2.data() + base);
            const auto heldDtSub = hn::LoadU (d, state.dtSub.data() + base);
            const auto velocity = hn::LoadU (d, state.velocity.data() + base);
            const auto heldAmplitude = hn::LoadU (d, state.heldAmplitude.data() + base);
            const auto heldFilterEnvelope = hn::LoadU (d, state.heldFilterEnvelope.data() + base);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto row = (size_t) i * numVoiceLanes + base;

                const auto dt1 = rows.dt1 != nullptr ? hn::LoadU (d, rows.dt1 + row) : heldDt1;
                const auto dt2 = rows.dt2 != nullptr ? hn::LoadU (d, rows.dt2 + row) : heldDt2;
                const auto dtSub = rows.dtSub != nullptr ? hn::LoadU (d, rows.dtSub + row) : heldDtSub;

                const auto o1 = settings.wave1 == 4 ? hn::LoadU (d, rows.sample1 + row)
                                                    : oscillator (d, settings.wave1, advancePhase (d, phase1Low, phase1High, dt1), dt1);
                const auto o2 = settings.wave2 == 4 ? hn::LoadU (d, rows.sample2 + row)
                                                    : oscillator (d, settings.wave2, advancePhase (d, phase2Low, phase2High, dt2), dt2);
                const auto s = oscillator (d, 1, advancePhase (d, subLow, subHigh, dtSub), dtSub);

                const auto x = hn::Add (hn::Mul (s, subLevel), hn::Mul (hn::Add (hn::Mul (mix1, o1), hn::Mul (mix2, o2)), oscLevel));
                const auto driven = hn::Div (fastTanh (d, hn::Mul (x, driveGain)), driveSaturation);

                // A filter envelope that moved sets a new cutoff target, smoothed from where
                // the cutoff is.
                const auto filterEnvelope = rows.filterEnvelope != nullptr ? hn::LoadU (d, rows.filterEnvelope + row) : heldFilterEnvelope;

                if (! hn::AllTrue (d, hn::Eq (filterEnvelope, lastFilterEnvelope)))
                {
                    const auto octaves = hn::Div (hn::Mul (filterEnvelope, envelopeAmount), twelve);
                    auto hz = hn::Mul (cutoffHz, hn::Exp (d, hn::Mul (octaves, ln2)));
                    hz = hn::IfThenElse (hn::Lt (hz, minimumCutoff), minimumCutoff, hn::Min (hz, maximumCutoff));
                    const auto target = hn::Exp (d, hn::Mul (hz, cutoffScaler));
                    const auto moved = hn::Ne (target, cutoffTarget);

                    cutoffTarget = hn::IfThenElse (moved, target, cutoffTarget);
                    cutoffCountdown = hn::IfThenElse (moved, smoothingSteps, cutoffCountdown);
                    cutoffStep = hn::IfThenElse (moved, hn::Div (hn::Sub (target, cutoff), smoothingSteps), cutoffStep);
                    lastFilterEnvelope = filterEnvelope;
                }

                cutoffCountdown = hn::Sub (cutoffCountdown, hn::IfThenElseZero (hn::Gt (cutoffCountdown, hn::Zero (d)), one));
                cutoff = hn::IfThenElse (hn::Gt (cutoffCountdown, hn::Zero (d)), hn::Add (cutoff, cutoffStep), cutoffTarget);
                // The resonance moves only at block starts, so most runs have nothing to ramp.
                if (resonanceRamps)
                {
                    resonanceCountdown = hn::Sub (resonanceCountdown, hn::IfThenElseZero (hn::Gt (resonanceCountdown, hn::Zero (d)), one));
                    resonance = hn::IfThenElse (hn::Gt (resonanceCountdown, hn::Zero (d)), hn::Add (resonance, resonanceStep), resonanceTarget);
                }

                // The 24 dB ladder.
                const auto a1 = cutoff;
                const auto g = hn::Sub (one, a1);
                const auto b0 = hn::Mul (g, hn::Set (d, 0.76923076923f));
                const auto b1 = hn::Mul (g, hn::Set (d, 0.23076923076f));
                const auto dx = hn::Mul (filterGain, saturate (d, table, hn::Mul (filterDrive, driven)));
                const auto feedback = hn::Sub (hn::Mul (filterGain2, saturate (d, table, hn::Mul (filterDrive2, s4))), hn::Mul (dx, comp));
                const auto a = hn::Add (dx, hn::Mul (hn::Mul (resonance, minusFour), feedback));
                const auto b = hn::Add (hn::Add (hn::Mul (b1, s0), hn::Mul (a1, s1)), hn::Mul (b0, a));
                const auto c = hn::Add (hn::Add (hn::Mul (b1, s1), hn::Mul (a1, s2)), hn::Mul (b0, b));
                const auto e3 = hn::Add (hn::Add (hn::Mul (b1, s2), hn::Mul (a1, s3)), hn::Mul (b0, c));
                const auto e4 = hn::Add (hn::Add (hn::Mul (b1, s3), hn::Mul (a1, s4)), hn::Mul (b0, e3));
                s0 = a;
                s1 = b;
                s2 = c;
                s3 = e3;
                s4 = e4;

                const auto amplitude = rows.amplitude != nullptr ? hn::LoadU (d, rows.amplitude + row) : heldAmplitude;
                const auto voiceOut = hn::Mul (hn::Mul (amplitude, hn::Mul (e4, outputGain)), velocity);
                const auto sum = hn::GetLane (hn::SumOfLanes (d, voiceOut));

                mix[i] = first ? sum : mix[i] + sum;
            }

            // High halves first: with one lane both name the same place, and the low one counts.
            hn::StoreU (phase1High, dw, state.osc1Phase.data() + base + halfLanes);
            hn::StoreU (phase1Low, dw, state.osc1Phase.data() + base);
            hn::StoreU (phase2High, dw, state.osc2Phase.data() + base + halfLanes);
            hn::StoreU (phase2Low, dw, state.osc2Phase.data() + base);
            hn::StoreU (subHigh, dw, state.subPhase.data() + base + halfLanes);
            hn::StoreU (subLow, dw, state.subPhase.data() + base);

            hn::StoreU (s0, d, state.filter[0].data() + base);
            hn::StoreU (s1, d, state.filter[1].data() + base);
            hn::StoreU (s2, d, state.filter[2].data() + base);
            hn::StoreU (s3, d, state.filter[3].data() + base);
            hn::StoreU (s4, d, state.filter[4].data() + base);

            hn::StoreU (cutoff, d, state.cutoff.data() + base);
            hn::StoreU (cutoffTarget, d, state.cutoffTarget.data() + base);
            hn::StoreU (cutoffStep, d, state.cutoffStep.data() + base);
            hn::StoreU (cutoffCountdown, d, state.cutoffCountdown.data() + base);
            hn::StoreU (resonance, d, state.resonance.data() + base);
            hn::StoreU (resonanceCountdown, d, state.resonanceCountdown.data() + base);
            hn::StoreU (lastFilterEnvelope, d, state.lastFilterEnvelope.data() + base);
        }
    }

    void RenderLadderLanes (float* states, float* rows, int numSamples, const LadderLaneSettings& settings)
    {
        const hn::CappedTag<float, numLadderLanes> d;
        const auto lanes = hn::Lanes (d);
        const auto* table = saturationTable.data();
        const auto one = hn::Set (d, 1.0f);
        const auto minusFour = hn::Set (d, -4.0f);
        const auto feedbackGain = hn::Set (d, settings.feedbackGain);
        const auto inputGain = hn::Set (d, settings.inputGain);
        const auto compensation = hn::Set (d, settings.compensation);
        const auto heldTransform = hn::Set (d, settings.transform);
        const auto heldResonance = hn::Set (d, settings.resonance);

        for (size_t base = 0; base < (size_t) numLadderLanes; base += lanes)
        {
            auto s0 = hn::LoadU (d, states + 0 * numLadderLanes + base);
            auto s1 = hn::LoadU (d, states + 1 * numLadderLanes + base);
            auto s2 = hn::LoadU (d, states + 2 * numLadderLanes + base);
            auto s3 = hn::LoadU (d, states + 3 * numLadderLanes + base);
            auto s4 = hn::LoadU (d, states + 4 * numLadderLanes + base);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto a1 = settings.transforms != nullptr ? hn::Set (d, settings.transforms[i]) : heldTransform;
                const auto r = hn::Mul (settings.resonances != nullptr ? hn::Set (d, settings.resonances[i]) : heldResonance, minusFour);
                const auto g = hn::Sub (one, a1);
                const auto b0 = hn::Mul (g, hn::Set (d, 0.76923076923f));
                const auto b1 = hn::Mul (g, hn::Set (d, 0.23076923076f));

                auto* row = rows + (size_t) i * numLadderLanes + base;
                const auto dx = hn::Mul (inputGain, saturate (d, table, hn::LoadU (d, row)));
                const auto a = hn::Add (dx, hn::Mul (r, hn::Sub (hn::Mul (feedbackGain, saturate (d, table, s4)), hn::Mul (dx, compensation))));
                const auto b = hn::Add (hn::Add (hn::Mul (b1, s0), hn::Mul (a1, s1)), hn::Mul (b0, a));
                const auto c = hn::Add (hn::Add (hn::Mul (b1, s1), hn::Mul (a1, s2)), hn::Mul (b0, b));
                const auto e3 = hn::Add (hn::Add (hn::Mul (b1, s2), hn::Mul (a1, s3)), hn::Mul (b0, c));
                const auto e4 = hn::Add (hn::Add (hn::Mul (b1, s3), hn::Mul (a1, s4)), hn::Mul (b0, e3));
                s0 = a;
                s1 = b;
                s2 = c;
                s3 = e3;
                s4 = e4;
                hn::StoreU (e4, d, row);
            }

            hn::StoreU (s0, d, states + 0 * numLadderLanes + base);
            hn::StoreU (s1, d, states + 1 * numLadderLanes + base);
            hn::StoreU (s2, d, states + 2 * numLadderLanes + base);
            hn::StoreU (s3, d, states + 3 * numLadderLanes + base);
            hn::StoreU (s4, d, states + 4 * numLadderLanes + base);
        }
    }

    void SoftClip (float* samples, int numSamples, float gain)
    {
        const D d;
        const auto lanes = (int) hn::Lanes (d);
        const auto g = hn::Set (d, gain);
        int i = 0;

        for (; i + lanes <= numSamples; i += lanes)
            hn::StoreU (fastTanh (d, hn::Mul (hn::LoadU (d, samples + i), g)), d, samples + i);

        if (i < numSamples)
        {
            // The last few samples through a full vector.
            alignas (64) float rest[numVoiceLanes] {};
            const auto count = numSamples - i;
            std::copy (samples + i, samples + numSamples, rest);
            hn::Store (fastTanh (d, hn::Mul (hn::Load (d, rest), g)), d, rest);
            std::copy (rest, rest + count, samples + i);
        }
    }
}

HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarnwick
{
    namespace
    {
        using Kernel = void (*) (VoiceLaneState&, const VoiceKernelSettings&, const VoiceKernelRows&, float*, int);

        using LadderKernel = void (*) (float*, float*, int, const LadderLaneSettings&);
        using ClipKernel = void (*) (float*, int, float);

        struct ChosenKernel
        {
            Kernel render;
            LadderKernel ladder;
            ClipKernel clip;
            const char* name;
        };

       #if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && HWY_STATIC_TARGET != HWY_AVX2
        // Everything the AVX2 build is compiled for, asked of the processor directly: the
        // compilers' own feature builtins do not agree on the names they know. The 256-bit
        // registers must also be saved by the operating system (XCR0 bits 1 and 2).
        bool processorRunsTheAvx2Build() noexcept
        {
            unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;

            if (__get_cpuid_max (0, nullptr) < 7 || ! __get_cpuid (1, &eax, &ebx, &ecx, &edx))
                return false;

            const auto has = [] (unsigned word, int bit) { return ((word >> bit) & 1u) != 0; };
            const auto leaf1 = ecx;
            const bool sse42 = has (leaf1, 20), pclmul = has (leaf1, 1), aes = has (leaf1, 25), fma = has (leaf1, 12),
                       f16c = has (leaf1, 29), avx = has (leaf1, 28), osxsave = has (leaf1, 27);

            if (! (sse42 && pclmul && aes && fma && f16c && avx && osxsave))
                return false;

            unsigned xcr0 = 0, xcr0High = 0;
            __asm__ volatile ("xgetbv" : "=a" (xcr0), "=d" (xcr0High) : "c" (0));

            if ((xcr0 & 0x6u) != 0x6u)
                return false;

            __cpuid_count (7, 0, eax, ebx, ecx, edx);
            return has (ebx, 5) && has (ebx, 3) && has (ebx, 8);  // AVX2, BMI1, BMI2
        }
       #endif

        ChosenKernel chooseKernel() noexcept
        {
           #if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && HWY_STATIC_TARGET != HWY_AVX2
            if (processorRunsTheAvx2Build())
                return { &N_AVX2::RenderVoiceLanes, &N_AVX2::RenderLadderLanes, &N_AVX2::SoftClip, hwy::TargetName (HWY_AVX2) };
           #endif

            return { &HWY_STATIC_DISPATCH (RenderVoiceLanes), &HWY_STATIC_DISPATCH (RenderLadderLanes),
                     &HWY_STATIC_DISPATCH (SoftClip), hwy::TargetName (HWY_STATIC_TARGET) };
        }

        // Chosen before main runs, so the audio thread never waits for it.
        const ChosenKernel chosenKernel = chooseKernel();
    }

    const std::array<float, 129>& ladderSaturationTable() noexcept
    {
        return saturationTable;
    }

    void renderVoiceLanes (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                           float* mix, int numSamples) noexcept
    {
        chosenKernel.render (state, settings, rows, mix, numSamples);
    }

    void renderVoiceLanesPortably (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                                   float* mix, int numSamples) noexcept
    {
        HWY_STATIC_DISPATCH (RenderVoiceLanes) (state, settings, rows, mix, numSamples);
    }

    void renderLadderLanes (float* states, float* rows, int numSamples, const LadderLaneSettings& settings) noexcept
    {
        chosenKernel.ladder (states, rows, numSamples, settings);
    }

    void softClip (float* samples, int numSamples, float gain) noexcept
    {
        chosenKernel.clip (samples, numSamples, gain);
    }

    const char* voiceKernelTarget() noexcept
    {
        return chosenKernel.name;
    }
}
#endif

// The voice lanes' sample loop, compiled once per instruction set and chosen at run time:
// the binaries run on any x86-64 (or ARM64) and use AVX2 or better where the machine has it.
#include <juce_core/juce_core.h>

// Three builds of the loop on x86-64: AVX2 (with FMA), SSE4 (128 bits, for processors without
// AVX2) and the portable one every x86-64 runs, one lane at a time. Elsewhere only the
// baseline (NEON on ARM64). The choice is made here rather than by the vector
// library's own run-time dispatch, whose shared library times the processor when it loads.
#ifndef HWY_DISABLED_TARGETS
 #define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceKernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include "engine/VoiceKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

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

        // What an edge leaves to correct around it: the band-limited step of the high-quality
        // oscillators (a Kaiser-windowed sinc, cutoff 0.45 of the sample rate, summed up) and
        // its first two integrals, less the plain step, ramp and parabola, at the 16 samples
        // from edgeDelay before the edge to edgeDelay after it. Kept for `points` + 1 times
        // of the edge within a sample: for time p, the three remainders of the 16 samples,
        // the first sample edgeDelay - p / points samples before the edge.
        struct EdgeRemainders
        {
            static constexpr int points = 256, taps = 2 * edgeDelay;
            std::array<std::array<std::array<float, taps>, 3>, points + 1> table {};
        };

        const EdgeRemainders edgeRemainders = []
        {
            constexpr double cutoff = 0.45, beta = 10.0, half = edgeDelay;
            constexpr int fine = 8;   // integration steps between two points
            const auto i0Beta = std::cyl_bessel_i (0.0, beta);
            const auto window = [&] (double tau) { return std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - (tau / half) * (tau / half)))) / i0Beta; };
            const auto impulse = [&] (double tau)
            {
                const auto x = 2.0 * cutoff * tau;
                const auto sinc = x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
                return 2.0 * cutoff * sinc * window (tau);
            };

            // The step and its integrals from -half to half, `points` points a sample.
            const int count = EdgeRemainders::taps * EdgeRemainders::points * fine;
            const double h = 2.0 * half / count;
            std::vector<double> step ((size_t) count + 1), ramp ((size_t) count + 1), curve ((size_t) count + 1);

            for (int i = 1; i <= count; ++i)
                step[(size_t) i] = step[(size_t) i - 1] + 0.5 * h * (impulse (-half + (i - 1) * h) + impulse (-half + i * h));

            for (auto& value : step)
                value /= step.back();

            for (int i = 1; i <= count; ++i)
            {
                ramp[(size_t) i] = ramp[(size_t) i - 1] + 0.5 * h * (step[(size_t) i - 1] + step[(size_t) i]);
                curve[(size_t) i] = curve[(size_t) i - 1] + 0.5 * h * (ramp[(size_t) i - 1] + ramp[(size_t) i]);
            }

            EdgeRemainders remainders;

            for (int p = 0; p <= EdgeRemainders::points; ++p)
            {
                for (int k = 0; k < EdgeRemainders::taps; ++k)
                {
                    // The sample k of the 16 lies tau samples after the edge; which side of
                    // the edge it is on is k's, also where tau is 0.
                    const auto tau = (double) (k - edgeDelay) + (double) p / EdgeRemainders::points;
                    const auto at = (size_t) ((k * EdgeRemainders::points + p) * fine);
                    const auto after = k >= edgeDelay ? tau : 0.0;
                    remainders.table[(size_t) p][0][(size_t) k] = (float) (step[at] - (k >= edgeDelay ? 1.0 : 0.0));
                    remainders.table[(size_t) p][1][(size_t) k] = (float) (ramp[at] - after);
                    remainders.table[(size_t) p][2][(size_t) k] = (float) (curve[at] - 0.5 * after * after);
                }
            }

            return remainders;
        }();

        // The high-quality sample read: each frame from the twelve around it (six either side),
        // weighted by a Kaiser-windowed sinc with its cutoff at 0.9 of the sample's own
        // Nyquist frequency, for each of phasesPerFrame + 1 fractions of a frame.
        struct SampleTaps
        {
            static constexpr int taps = 12, before = 5, phasesPerFrame = 2048;
            std::array<float, (phasesPerFrame + 1) * taps> weights {};
        };

        const SampleTaps sampleTaps = []
        {
            constexpr double cutoff = 0.9, beta = 9.0, half = SampleTaps::taps / 2;
            const auto i0Beta = std::cyl_bessel_i (0.0, beta);
            SampleTaps table;

            for (int p = 0; p <= SampleTaps::phasesPerFrame; ++p)
            {
                const auto fraction = (double) p / SampleTaps::phasesPerFrame;
                double sum = 0.0;
                std::array<double, SampleTaps::taps> row {};

                for (int j = 0; j < SampleTaps::taps; ++j)
                {
                    const auto x = (double) (j - SampleTaps::before) - fraction;   // the tap's distance, in frames
                    const auto r = x / half;
                    const auto window = std::abs (r) >= 1.0 ? 0.0 : std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - r * r)) / i0Beta;
                    const auto arg = juce::MathConstants<double>::pi * cutoff * x;
                    row[(size_t) j] = (x == 0.0 ? 1.0 : std::sin (arg) / arg) * window;
                    sum += row[(size_t) j];
                }

                for (int j = 0; j < SampleTaps::taps; ++j)
                    table.weights[(size_t) (p * SampleTaps::taps + j)] = (float) (row[(size_t) j] / sum);
            }

            return table;
        }();

        // The rational tanh of the lanes, one value at a time.
        inline float rationalTanh (float x) noexcept
        {
            x = std::clamp (x, -7.90531110763549805f, 7.90531110763549805f);
            const auto x2 = x * x;
            auto p = -2.76076847742355e-16f;
            p = p * x2 + 2.00018790482477e-13f;
            p = p * x2 + -8.60467152213735e-11f;
            p = p * x2 + 5.12229709037114e-08f;
            p = p * x2 + 1.48572235717979e-05f;
            p = p * x2 + 6.37261928875436e-04f;
            p = p * x2 + 4.89352455891786e-03f;
            auto q = 1.19825839466702e-06f;
            q = q * x2 + 1.18534705686654e-04f;
            q = q * x2 + 2.26843463243900e-03f;
            q = q * x2 + 4.89352518554385e-03f;
            return x * p / q;
        }

        // The high-quality voice's shaping of its oscillator mix x (the drive, then the ladder's
        // input saturation) with its first and second derivatives.
        struct Shaped { double value, slope, curvature; };

        inline Shaped shape (const VoiceKernelSettings& settings, double x) noexcept
        {
            const double g = settings.driveGain, k = settings.filterDrive / settings.inverseDriveSaturation, gain = settings.filterGain;
            const double a = rationalTanh ((float) (x * g));
            const double b = rationalTanh ((float) (k * a));
            const auto v1 = k * g * (1.0 - a * a);
            const auto v2 = k * g * g * (-2.0 * a * (1.0 - a * a));
            return { gain * b, gain * (1.0 - b * b) * v1, gain * ((1.0 - b * b) * v2 - 2.0 * b * (1.0 - b * b) * v1 * v1) };
        }

        // Adds to the correction ring, for one lane, the band-limited remainder of a jump of
        // `jump`, a bend of `bend` and a change of curvature of `curve` (per sample, and per
        // sample squared) that happened `since` samples (0 to 1) before sample n, n's
        // correction at ring slot n mod 16.
        void addEdge (float* corrections, size_t lane, unsigned n, double since, double jump, double bend, double curve) noexcept
        {
            const auto u = since * EdgeRemainders::points;
            const auto p = std::clamp ((int) u, 0, EdgeRemainders::points - 1);
            const auto fraction = (float) (u - p);
            const auto& a = edgeRemainders.table[(size_t) p];
            const auto& b = edgeRemainders.table[(size_t) p + 1];
            const auto j = (float) jump, s = (float) bend, c = (float) curve;
            std::array<float, EdgeRemainders::taps> remainder;

            for (size_t k = 0; k < remainder.size(); ++k)
                remainder[k] = j * (a[0][k] + fraction * (b[0][k] - a[0][k]))
                             + s * (a[1][k] + fraction * (b[1][k] - a[1][k]))
                             + c * (a[2][k] + fraction * (b[2][k] - a[2][k]));

            // Sample k of the 16 is n - edgeDelay + k.
            for (size_t k = 0; k < remainder.size(); ++k)
                corrections[(size_t) ((n - (unsigned) edgeDelay + (unsigned) k) & 15u) * numVoiceLanes + lane] += remainder[k];
        }

        // The slope (per cycle) of a wave at phase t.
        inline double waveSlope (int wave, double t) noexcept
        {
            switch (wave)
            {
                case 0:  return 2.0;
                case 2:  return t < 0.5 ? 4.0 : -4.0;
                case 3:  return juce::MathConstants<double>::twoPi * std::cos (juce::MathConstants<double>::twoPi * t);
                default: return 0.0;
            }
        }

        // The edges of one sample of the high-quality lanes: every oscillator that jumped or
        // bent since the last sample, corrected after the shaping, in each lane given.
        struct LaneEdges
        {
            float x[numVoiceLanes], t1[numVoiceLanes], dt1[numVoiceLanes], t2[numVoiceLanes], dt2[numVoiceLanes],
                  tSub[numVoiceLanes], dtSub[numVoiceLanes];
            float wrapped1[numVoiceLanes], halfway1[numVoiceLanes], wrapped2[numVoiceLanes], halfway2[numVoiceLanes],
                  wrappedSub[numVoiceLanes], halfwaySub[numVoiceLanes];   // 1 where it did, else 0
        };

        // A lane's own levels at sample `at` of the run, where they move.
        VoiceKernelSettings laneSettings (const VoiceKernelSettings& settings, size_t lane, int at) noexcept
        {
            auto s = settings;
            const auto& r = *settings.ramps;
            s.mix = r.mix.at (lane, at);
            s.oscLevel = r.oscLevel.at (lane, at);
            s.subLevel = r.subLevel.at (lane, at);

            if (r.drive)
            {
                s.driveGain = r.driveGain.at (lane, at);
                s.inverseDriveSaturation = r.driveSaturation.at (lane, at);
                s.filterDrive = r.filterDrive.at (lane, at);
                s.filterGain = r.filterGain.at (lane, at);
            }

            return s;
        }

        void correctEdges (const LaneEdges& e, size_t base, size_t lanes, const VoiceKernelSettings& blockSettings,
                           float* corrections, unsigned n, int at) noexcept
        {
            for (size_t l = 0; l < lanes; ++l)
            {
                if (e.wrapped1[l] + e.halfway1[l] + e.wrapped2[l] + e.halfway2[l] + e.wrappedSub[l] + e.halfwaySub[l] == 0.0f)
                    continue;

                const auto lane = base + l;
                const auto settings = blockSettings.ramps != nullptr ? laneSettings (blockSettings, lane, at) : blockSettings;
                const double level1 = (1.0f - settings.mix) * settings.oscLevel, level2 = settings.mix * settings.oscLevel;
                const double subLevel = settings.subLevel;
                const double x = e.x[l];
                // The mix's slope per sample now (the square sub's is zero).
                const auto slope = level1 * waveSlope (settings.wave1, e.t1[l]) * e.dt1[l]
                                 + level2 * waveSlope (settings.wave2, e.t2[l]) * e.dt2[l];

                // Every edge of this sample: how long ago, the jump of the mix, the change of its slope.
                struct Edge { double since, jump, bend; };
                std::array<Edge, 6> edges {};
                size_t count = 0;

                const auto oscillatorEdges = [&] (int wave, double t, double dt, bool wrapped, bool halfway, double level)
                {
                    if (dt <= 0.0 || level == 0.0)
                        return;

                    // How long ago, in [0, 1): the phase says it to within its rounding.
                    const auto sinceWrap = std::clamp (t / dt, 0.0, 0.999999);
                    const auto sinceHalf = std::clamp ((t - 0.5) / dt, 0.0, 0.999999);

                    switch (wave)
                    {
                        case 0:
                            if (wrapped) edges[count++] = { sinceWrap, -2.0 * level, 0.0 };
                            break;
                        case 1:
                            if (wrapped) edges[count++] = { sinceWrap, 2.0 * level, 0.0 };
                            if (halfway) edges[count++] = { sinceHalf, -2.0 * level, 0.0 };
                            break;
                        case 2:
                            if (wrapped) edges[count++] = { sinceWrap, 0.0, 8.0 * dt * level };
                            if (halfway) edges[count++] = { sinceHalf, 0.0, -8.0 * dt * level };
                            break;
                        default:
                            break;
                    }
                };

                oscillatorEdges (settings.wave1, e.t1[l], e.dt1[l], e.wrapped1[l] != 0.0f, e.halfway1[l] != 0.0f, level1);
                oscillatorEdges (settings.wave2, e.t2[l], e.dt2[l], e.wrapped2[l] != 0.0f, e.halfway2[l] != 0.0f, level2);
                oscillatorEdges (1, e.tSub[l], e.dtSub[l], e.wrappedSub[l] != 0.0f, e.halfwaySub[l] != 0.0f, subLevel);

                // Earliest first, each shaped across its own jump with every later one not yet
                // taken: edges of two oscillators in one sample (a unison) meet the shaping
                // one after the other, as they happened.
                std::sort (edges.begin(), edges.begin() + (std::ptrdiff_t) count,
                           [] (const Edge& a, const Edge& b) { return a.since > b.since; });
                double laterJumps = 0.0, laterBends = 0.0;

                for (size_t i = 0; i < count; ++i)
                {
                    laterJumps += edges[i].jump;
                    laterBends += edges[i].bend;
                }

                for (size_t i = 0; i < count; ++i)
                {
                    const auto& edge = edges[i];
                    const auto slopeAfter = slope - (laterBends - edge.bend);
                    const auto slopeBefore = slopeAfter - edge.bend;
                    const auto before = x - slope * edge.since - laterJumps;
                    const auto after = before + edge.jump;
                    laterJumps -= edge.jump;
                    laterBends -= edge.bend;

                    const auto a = shape (settings, after), b = shape (settings, before);
                    addEdge (corrections, lane, n, edge.since, a.value - b.value, a.slope * slopeAfter - b.slope * slopeBefore,
                             a.curvature * slopeAfter * slopeAfter - b.curvature * slopeBefore * slopeBefore);
                }
            }
        }

        // A sample position brought back into [0, length).
        inline void wrapSamplePosition (double& position, int length) noexcept
        {
            const auto end = (double) length;

            if (position >= end || position < 0.0)
            {
                position = std::fmod (position, end);

                if (position < 0.0)
                    position += end;

                if (position >= end)  // fmod of a value just below zero can round up to the length
                    position = 0.0;
            }
        }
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

    // advancePhase, also telling in which lanes the phase wrapped and in which it passed the
    // half (as 1 or 0), worked out from the phases in double precision: exactly the steps at
    // which the waves change, in every build.
    struct PhaseEdges
    {
        V wrapped, halfway;
        V belowHalf;   // 1 where the phase is under 0.5: the square's level, found as its edges are
    };

    HWY_INLINE V advancePhase (D d, VW& low, [[maybe_unused]] VW& high, V dt, PhaseEdges& edges)
    {
        const DW dw;
        const auto one = hn::Set (dw, 1.0);
        const auto half = hn::Set (dw, 0.5);
        const auto flag = [&] (auto mask) { return hn::IfThenElseZero (mask, one); };

#if HWY_TARGET == HWY_SCALAR
        const auto before = low;
        low = hn::Add (low, hn::PromoteTo (dw, dt));
        const auto halfway = hn::And (hn::Lt (before, half), hn::Ge (low, half));
        const auto wrapped = hn::Ge (low, one);
        low = hn::IfThenElse (wrapped, hn::Sub (low, one), low);
        edges.wrapped = hn::DemoteTo (d, flag (wrapped));
        edges.halfway = hn::DemoteTo (d, flag (halfway));
        edges.belowHalf = hn::DemoteTo (d, flag (hn::Lt (low, half)));
        return hn::DemoteTo (d, low);
#else
        const hn::Half<D> dh;
        const auto lowBefore = low, highBefore = high;

        low = hn::Add (low, hn::PromoteTo (dw, hn::LowerHalf (dh, dt)));
        high = hn::Add (high, hn::PromoteTo (dw, hn::UpperHalf (dh, dt)));
        const auto halfLow = hn::And (hn::Lt (lowBefore, half), hn::Ge (low, half));
        const auto halfHigh = hn::And (hn::Lt (highBefore, half), hn::Ge (high, half));
        const auto wrapLow = hn::Ge (low, one), wrapHigh = hn::Ge (high, one);
        low = hn::IfThenElse (wrapLow, hn::Sub (low, one), low);
        high = hn::IfThenElse (wrapHigh, hn::Sub (high, one), high);

        edges.wrapped = hn::Combine (d, hn::DemoteTo (dh, flag (wrapHigh)), hn::DemoteTo (dh, flag (wrapLow)));
        edges.halfway = hn::Combine (d, hn::DemoteTo (dh, flag (halfHigh)), hn::DemoteTo (dh, flag (halfLow)));
        edges.belowHalf = hn::Combine (d, hn::DemoteTo (dh, flag (hn::Lt (high, half))), hn::DemoteTo (dh, flag (hn::Lt (low, half))));
        return hn::Combine (d, hn::DemoteTo (dh, high), hn::DemoteTo (dh, low));
#endif
    }

    // Positions that ran off the end of the sample (rarely more than one at a time) wrapped
    // one by one, exactly as a single oscillator wraps its own.
    HWY_NOINLINE VW wrapSamplePositions (DW dw, VW positions, int length)
    {
        HWY_ALIGN double lanes[numVoiceLanes] {};
        hn::Store (positions, dw, lanes);

        for (size_t i = 0; i < hn::Lanes (dw); ++i)
            wrapSamplePosition (lanes[i], length);

        return hn::Load (dw, lanes);
    }

    // The sample oscillator: the frame at each lane's position, linearly interpolated (the
    // last frame leads to the first), then the position moved on by the lane's step.
    template <bool highQuality = false>
    HWY_INLINE V playSample (D d, const float* frames, int length, VW& low, [[maybe_unused]] VW& high,
                             VW stepLow, [[maybe_unused]] VW stepHigh)
    {
        const DW dw;
        const hn::RebindToSigned<D> di;

        if (frames == nullptr)
            return hn::Zero (d);

        const auto end = hn::Set (dw, (double) length);
        const auto outside = [&] (VW p) { return hn::Or (hn::Ge (p, end), hn::Lt (p, hn::Zero (dw))); };

#if HWY_TARGET == HWY_SCALAR
        if (! hn::AllFalse (dw, outside (low)))
            low = wrapSamplePositions (dw, low, length);

        const auto index = hn::DemoteTo (di, low);
        const auto fraction = hn::DemoteTo (d, hn::Sub (low, hn::Floor (low)));
#else
        if (! hn::AllFalse (dw, hn::Or (outside (low), outside (high))))
        {
            low = wrapSamplePositions (dw, low, length);
            high = wrapSamplePositions (dw, high, length);
        }

        const hn::Half<decltype (di)> dih;
        const hn::Half<D> dh;
        const auto index = hn::Combine (di, hn::DemoteTo (dih, high), hn::DemoteTo (dih, low));
        const auto fraction = hn::Combine (d, hn::DemoteTo (dh, hn::Sub (high, hn::Floor (high))),
                                           hn::DemoteTo (dh, hn::Sub (low, hn::Floor (low))));
#endif
        const auto last = hn::Set (di, length - 1);
        const auto whole = hn::Min (hn::Max (index, hn::Zero (di)), last);

        low = hn::Add (low, stepLow);
#if HWY_TARGET != HWY_SCALAR
        high = hn::Add (high, stepHigh);
#endif

        // The windowed sinc over the frames around, the sample read as a loop; a sample
        // shorter than the taps keeps the straight line between two frames.
        if constexpr (highQuality)
        {
            if (length >= SampleTaps::taps)
            {
                const auto phase = hn::ConvertTo (di, hn::Add (hn::Mul (fraction, hn::Set (d, (float) SampleTaps::phasesPerFrame)), hn::Set (d, 0.5f)));
                const auto row = hn::Mul (hn::Min (phase, hn::Set (di, SampleTaps::phasesPerFrame)), hn::Set (di, SampleTaps::taps));
                const auto lengthLanes = hn::Set (di, length);
                auto sum = hn::Zero (d);

                for (int j = 0; j < SampleTaps::taps; ++j)
                {
                    auto at = hn::Add (whole, hn::Set (di, j - SampleTaps::before));
                    at = hn::IfThenElse (hn::Lt (at, hn::Zero (di)), hn::Add (at, lengthLanes), at);
                    at = hn::IfThenElse (hn::Lt (at, lengthLanes), at, hn::Sub (at, lengthLanes));
                    sum = hn::MulAdd (hn::GatherIndex (d, frames, at), hn::GatherIndex (d, sampleTaps.weights.data() + j, row), sum);
                }

                return sum;
            }
        }

        const auto next = hn::IfThenElseZero (hn::Lt (whole, last), hn::Add (whole, hn::Set (di, 1)));
        const auto a = hn::GatherIndex (d, frames, whole);
        const auto b = hn::GatherIndex (d, frames, next);
        return hn::Add (a, hn::Mul (fraction, hn::Sub (b, a)));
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

    // Truncation to whole numbers of values known to lie far inside the int32 range: on x86
    // the plain instruction, without the fix-up for values outside it.
    template <class DI, class Vec>
    HWY_INLINE hn::Vec<DI> truncateInRange (DI di, Vec x)
    {
#if HWY_TARGET == HWY_AVX2
        if constexpr (sizeof (x.raw) == 32)
            return hn::Vec<DI> { _mm256_cvttps_epi32 (x.raw) };
        else
            return hn::Vec<DI> { _mm_cvttps_epi32 (x.raw) };
#elif HWY_TARGET == HWY_SSE4
        (void) di;
        return hn::Vec<DI> { _mm_cvttps_epi32 (x.raw) };
#else
        return hn::ConvertTo (di, x);
#endif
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
        const auto whole = truncateInRange (di, index);  // index lies in [0, 127]
        const auto fraction = hn::Sub (index, hn::ConvertTo (d, whole));
        const auto x0 = hn::GatherIndex (d, table, whole);
        const auto x1 = hn::GatherIndex (d, table + 1, whole);
        return hn::Add (x0, hn::Mul (fraction, hn::Sub (x1, x0)));
    }

    // The samples a pass works through at a time: the oscillators' outputs wait for the
    // filter in rows of this many samples.
    constexpr int passLength = 64;

    // One oscillator of the lanes over `count` samples from sample `from`, with its wave fixed,
    // so that the loop holds no choices: its outputs go to `out`, one row per sample.
    // The waves without their edges corrected, for the high-quality lanes, which correct
    // them after the drive. The square changes level exactly where its edge is found (a phase
    // just under the half can round up to it in single precision).
    HWY_INLINE V plainOscillator (D d, int wave, V t, V belowHalf)
    {
        const auto one = hn::Set (d, 1.0f);
        const auto half = hn::Set (d, 0.5f);

        switch (wave)
        {
            case 1:  return hn::IfThenElse (hn::Gt (belowHalf, hn::Zero (d)), one, hn::Neg (one));
            case 2:  return hn::Sub (one, hn::Mul (hn::Set (d, 4.0f), hn::Abs (hn::Sub (t, half))));
            case 3:  return hn::Sin (d, hn::Mul (hn::Set (d, 6.283185307179586f), t));
            default: return hn::Sub (hn::Mul (hn::Set (d, 2.0f), t), one);
        }
    }

    template <int wave, bool pitchRows, bool highQuality>
    HWY_INLINE void oscillatorPass (D d, size_t base, int from, int count, VW& low, VW& high, V heldDt, const float* dtRows,
                                    VW heldStepLow, VW heldStepHigh, const double* stepRows,
                                    const float* frames, int length, float* out, [[maybe_unused]] float* phases)
    {
        // High quality: phases holds three rows per sample, the phase, then whether it wrapped
        // and whether it passed the half.
        [[maybe_unused]] const DW dw;
#if HWY_TARGET == HWY_SCALAR
        [[maybe_unused]] const size_t halfLanes = 0;
#else
        [[maybe_unused]] const auto halfLanes = hn::Lanes (dw);
#endif

        for (int i = 0; i < count; ++i)
        {
            const auto row = (size_t) (from + i) * numVoiceLanes + base;
            V o;

            if constexpr (wave == 4)
            {
                if constexpr (pitchRows)
                    o = playSample<highQuality> (d, frames, length, low, high, hn::LoadU (dw, stepRows + row), hn::LoadU (dw, stepRows + row + halfLanes));
                else
                    o = playSample<highQuality> (d, frames, length, low, high, heldStepLow, heldStepHigh);
            }
            else
            {
                const auto dt = pitchRows ? hn::LoadU (d, dtRows + row) : heldDt;

                if constexpr (highQuality)
                {
                    PhaseEdges edges;
                    const auto t = advancePhase (d, low, high, dt, edges);
                    o = plainOscillator (d, wave, t, edges.belowHalf);
                    hn::Store (t, d, phases + (size_t) (3 * i) * numVoiceLanes);
                    hn::Store (edges.wrapped, d, phases + (size_t) (3 * i + 1) * numVoiceLanes);
                    hn::Store (edges.halfway, d, phases + (size_t) (3 * i + 2) * numVoiceLanes);
                }
                else
                {
                    o = oscillator (d, wave, advancePhase (d, low, high, dt), dt);
                }
            }

            hn::Store (o, d, out + (size_t) i * numVoiceLanes);
        }
    }

    template <bool pitchRows, bool highQuality>
    HWY_INLINE void oscillatorPassFor (int wave, D d, size_t base, int from, int count, VW& low, VW& high, V heldDt, const float* dtRows,
                                       VW heldStepLow, VW heldStepHigh, const double* stepRows,
                                       const float* frames, int length, float* out, float* phases)
    {
        switch (wave)
        {
            case 1:  oscillatorPass<1, pitchRows, highQuality> (d, base, from, count, low, high, heldDt, dtRows, heldStepLow, heldStepHigh, stepRows, frames, length, out, phases); break;
            case 2:  oscillatorPass<2, pitchRows, highQuality> (d, base, from, count, low, high, heldDt, dtRows, heldStepLow, heldStepHigh, stepRows, frames, length, out, phases); break;
            case 3:  oscillatorPass<3, pitchRows, highQuality> (d, base, from, count, low, high, heldDt, dtRows, heldStepLow, heldStepHigh, stepRows, frames, length, out, phases); break;
            case 4:  oscillatorPass<4, pitchRows, highQuality> (d, base, from, count, low, high, heldDt, dtRows, heldStepLow, heldStepHigh, stepRows, frames, length, out, phases); break;
            default: oscillatorPass<0, pitchRows, highQuality> (d, base, from, count, low, high, heldDt, dtRows, heldStepLow, heldStepHigh, stepRows, frames, length, out, phases); break;
        }
    }

    // What the filter pass keeps between samples, for one group of lanes.
    struct FilterLanes
    {
        VW subLow, subHigh;
        V s0, s1, s2, s3, s4;
        V cutoff, cutoffTarget, cutoffStep, cutoffCountdown;
        V resonance, resonanceCountdown;
        V lastFilterEnvelope;
    };

    // e^x for x in [-104, 88], step for step the vector library's Exp (so value for value
    // the same), but with the exponent truncated by the plain instruction: here it is always
    // small.
    HWY_INLINE V smallExp (D d, V x)
    {
        const hn::RebindToSigned<D> di;
        const auto q = truncateInRange (di, hn::MulAdd (x, hn::Set (d, 1.442695040888963407359924681f),
                                                        hn::Or (hn::Set (d, 0.5f), hn::And (x, hn::Set (d, -0.0f)))));
        const auto qf = hn::ConvertTo (d, q);
        auto r = hn::MulAdd (qf, hn::Set (d, -0.693145751953125f), x);
        r = hn::MulAdd (qf, hn::Set (d, -1.428606765330187045e-6f), r);

        const auto r2 = hn::Mul (r, r);
        const auto r4 = hn::Mul (r2, r2);
        const auto estrin = hn::MulAdd (r4, hn::MulAdd (hn::Set (d, 0.000198527617612853646278381f), r, hn::Set (d, 0.00139304355252534151077271f)),
                                        hn::MulAdd (r2, hn::MulAdd (hn::Set (d, 0.00833336077630519866943359f), r, hn::Set (d, 0.0416664853692054748535156f)),
                                                    hn::MulAdd (hn::Set (d, 0.166666671633720397949219f), r, hn::Set (d, 0.5f))));
        const auto poly = hn::Add (hn::MulAdd (estrin, hn::Mul (r, r), r), hn::Set (d, 1.0f));

        const auto pow2 = [&] (hn::Vec<decltype (di)> e) { return hn::BitCast (d, hn::ShiftLeft<23> (hn::Add (e, hn::Set (di, 0x7F)))); };
        const auto half = hn::ShiftRight<1> (q);
        const auto y = hn::Mul (hn::Mul (poly, pow2 (half)), pow2 (hn::Sub (q, half)));
        return hn::IfThenElseZero (hn::Ge (x, hn::Set (d, -104.0f)), y);
    }

    // The cutoff target a filter envelope value asks for, in each lane.
    HWY_INLINE V cutoffTargetFor (D d, const VoiceKernelSettings& settings, V filterEnvelope)
    {
        const auto octaves = hn::Div (hn::Mul (filterEnvelope, hn::Set (d, settings.envelopeSemitones)), hn::Set (d, 12.0f));
        auto hz = hn::Mul (hn::Set (d, settings.cutoffHz), smallExp (d, hn::Mul (octaves, hn::Set (d, 0.693147180559945309f))));
        const auto minimumCutoff = hn::Set (d, 20.0f);
        hz = hn::IfThenElse (hn::Lt (hz, minimumCutoff), minimumCutoff, hn::Min (hz, hn::Set (d, settings.maximumCutoffHz)));
        return smallExp (d, hn::Mul (hz, hn::Set (d, settings.cutoffScaler)));
    }

    // A new cutoff target for the lanes where it moved, smoothed from where the cutoff is.
    HWY_INLINE void aimCutoff (D d, const VoiceKernelSettings& settings, V target, FilterLanes& f)
    {
        const auto moved = hn::Ne (target, f.cutoffTarget);
        const auto smoothingSteps = hn::Set (d, settings.smoothingSteps);

        f.cutoffTarget = hn::IfThenElse (moved, target, f.cutoffTarget);
        f.cutoffCountdown = hn::IfThenElse (moved, smoothingSteps, f.cutoffCountdown);
        f.cutoffStep = hn::IfThenElse (moved, hn::Div (hn::Sub (target, f.cutoff), smoothingSteps), f.cutoffStep);
    }

    // For envelope rows: at each sample where a lane's filter envelope moved, the cutoff
    // targets of all lanes go to targets' row i and aimed[i] is set.
    HWY_INLINE void cutoffTargetPass (D d, size_t base, int from, int count, FilterLanes& f, const VoiceKernelSettings& settings,
                                      const float* envelopeRows, float* targets, bool* aimed)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto filterEnvelope = hn::LoadU (d, envelopeRows + (size_t) (from + i) * numVoiceLanes + base);
            aimed[i] = ! hn::AllTrue (d, hn::Eq (filterEnvelope, f.lastFilterEnvelope));

            if (aimed[i])
            {
                hn::Store (cutoffTargetFor (d, settings, filterEnvelope), d, targets + (size_t) i * numVoiceLanes);
                f.lastFilterEnvelope = filterEnvelope;
            }
        }
    }

    // The sub-oscillator, the mix and drive, the cutoff smoothing, the ladder and the
    // amplitude, over `count` samples whose oscillator outputs are in o1 and o2.
    HWY_INLINE bool pitchRowsOf (const float* rows) { return rows != nullptr; }

    // The phases of the oscillators in a high-quality pass, and where its edges are corrected.
    struct EdgeRows
    {
        const float* t1 = nullptr;
        const float* t2 = nullptr;
        VoiceLaneState* state = nullptr;
    };

    // Which levels ramp: none, the mix, sub and amplitude, or those and the drive's four.
    enum : int { noRamps, levelRamps, allRamps };

    template <bool envelopeRows, bool subRows, bool highQuality, int ramped>
    HWY_INLINE void filterPass (D d, size_t base, int from, int count, FilterLanes& f, const VoiceLaneState& state,
                                const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                                const float* o1, const float* o2, const float* targets, const bool* aimed,
                                float* mix, bool first, bool resonanceRamps, [[maybe_unused]] const EdgeRows& edges = {})
    {
        const auto* table = saturationTable.data();
        const auto one = hn::Set (d, 1.0f);
        const auto subLevel = hn::Set (d, settings.subLevel);
        const auto oscLevel = hn::Set (d, settings.oscLevel);
        const auto mix1 = hn::Set (d, 1.0f - settings.mix);
        const auto mix2 = hn::Set (d, settings.mix);
        const auto driveGain = hn::Set (d, settings.driveGain);
        const auto driveSaturation = hn::Set (d, settings.inverseDriveSaturation);
        const auto filterDrive = hn::Set (d, settings.filterDrive);
        const auto filterDrive2 = hn::Set (d, settings.filterDrive2);
        const auto filterGain = hn::Set (d, settings.filterGain);
        const auto filterGain2 = hn::Set (d, settings.filterGain2);
        const auto comp = hn::Set (d, 0.5f);
        const auto minusFour = hn::Set (d, -4.0f);
        const auto outputGain = hn::Set (d, 1.2f);
        const auto heldDtSub = hn::LoadU (d, state.dtSub.data() + base);
        const auto velocity = hn::LoadU (d, state.velocity.data() + base);
        const auto heldAmplitude = hn::LoadU (d, state.heldAmplitude.data() + base);
        const auto heldFilterEnvelope = hn::LoadU (d, state.heldFilterEnvelope.data() + base);
        const auto resonanceTarget = hn::LoadU (d, state.resonanceTarget.data() + base);
        const auto resonanceStep = hn::LoadU (d, state.resonanceStep.data() + base);

        // Which of the waves have edges to correct, and what the pass needs to find them.
        [[maybe_unused]] const auto jumps1 = settings.wave1 <= 2, halves1 = settings.wave1 == 1 || settings.wave1 == 2;
        [[maybe_unused]] const auto jumps2 = settings.wave2 <= 2, halves2 = settings.wave2 == 1 || settings.wave2 == 2;
        [[maybe_unused]] const auto subJumps = settings.subLevel != 0.0f || ramped != noRamps;
        [[maybe_unused]] const auto heldDt1 = hn::LoadU (d, state.dt1.data() + base);
        [[maybe_unused]] const auto heldDt2 = hn::LoadU (d, state.dt2.data() + base);
        [[maybe_unused]] const auto half = hn::Set (d, 0.5f);

        for (int i = 0; i < count; ++i)
        {
            const auto row = (size_t) (from + i) * numVoiceLanes + base;
            const auto dtSub = subRows ? hn::LoadU (d, rows.dtSub + row) : heldDtSub;
            [[maybe_unused]] V tSub;
            [[maybe_unused]] PhaseEdges subEdges;
            V s;

            if constexpr (highQuality)
            {
                tSub = advancePhase (d, f.subLow, f.subHigh, dtSub, subEdges);
                s = plainOscillator (d, 1, tSub, subEdges.belowHalf);
            }
            else
            {
                s = oscillator (d, 1, advancePhase (d, f.subLow, f.subHigh, dtSub), dtSub);
            }

            const auto osc1 = hn::Load (d, o1 + (size_t) i * numVoiceLanes);
            const auto osc2 = hn::Load (d, o2 + (size_t) i * numVoiceLanes);

            // Modulated voices move their levels sample by sample.
            auto subLevelNow = subLevel, oscLevelNow = oscLevel, mix1Now = mix1, mix2Now = mix2;
            auto driveGainNow = driveGain, driveSaturationNow = driveSaturation;
            auto filterDriveNow = filterDrive, filterGainNow = filterGain, amplitudeNow = one;

            if constexpr (ramped != noRamps)
            {
                const auto at = hn::Set (d, (float) (from + i + 1));
                const auto ramp = [&] (const LaneLevelRamps::Ramp& r)
                {
                    return hn::MulAdd (hn::LoadU (d, r.step.data() + base), at, hn::LoadU (d, r.start.data() + base));
                };

                const auto& r = *settings.ramps;
                mix2Now = ramp (r.mix);
                mix1Now = hn::Sub (one, mix2Now);
                oscLevelNow = ramp (r.oscLevel);
                subLevelNow = ramp (r.subLevel);
                amplitudeNow = ramp (r.amplitude);

                if constexpr (ramped == allRamps)
                {
                    driveGainNow = ramp (r.driveGain);
                    driveSaturationNow = ramp (r.driveSaturation);
                    filterDriveNow = ramp (r.filterDrive);
                    filterGainNow = ramp (r.filterGain);
                }
            }

            const auto x = hn::Add (hn::Mul (s, subLevelNow), hn::Mul (hn::Add (hn::Mul (mix1Now, osc1), hn::Mul (mix2Now, osc2)), oscLevelNow));
            const auto driven = hn::Div (fastTanh (d, hn::Mul (x, driveGainNow)), driveSaturationNow);

            // A filter envelope that moved sets a new cutoff target.
            if constexpr (envelopeRows)
            {
                if (aimed[i])
                    aimCutoff (d, settings, hn::Load (d, targets + (size_t) i * numVoiceLanes), f);
            }
            else if (! hn::AllTrue (d, hn::Eq (heldFilterEnvelope, f.lastFilterEnvelope)))
            {
                aimCutoff (d, settings, cutoffTargetFor (d, settings, heldFilterEnvelope), f);
                f.lastFilterEnvelope = heldFilterEnvelope;
            }

            f.cutoffCountdown = hn::Sub (f.cutoffCountdown, hn::IfThenElseZero (hn::Gt (f.cutoffCountdown, hn::Zero (d)), one));
            f.cutoff = hn::IfThenElse (hn::Gt (f.cutoffCountdown, hn::Zero (d)), hn::Add (f.cutoff, f.cutoffStep), f.cutoffTarget);

            // The resonance moves only at block starts, so most runs have nothing to ramp.
            if (resonanceRamps)
            {
                f.resonanceCountdown = hn::Sub (f.resonanceCountdown, hn::IfThenElseZero (hn::Gt (f.resonanceCountdown, hn::Zero (d)), one));
                f.resonance = hn::IfThenElse (hn::Gt (f.resonanceCountdown, hn::Zero (d)), hn::Add (f.resonance, resonanceStep), resonanceTarget);
            }

            // The 24 dB ladder.
            const auto a1 = f.cutoff;
            const auto g = hn::Sub (one, a1);
            const auto b0 = hn::Mul (g, hn::Set (d, 0.76923076923f));
            const auto b1 = hn::Mul (g, hn::Set (d, 0.23076923076f));
            V dx, feedback;

            if constexpr (highQuality)
            {
                // The shaped mix goes into the ring; the ladder takes the one from edgeDelay
                // samples ago, by now with the corrections of every edge around it.
                const auto n = edges.state->ringPosition + (unsigned) (from + i);
                auto* shapedRing = edges.state->shapedRing.data()->data();
                auto* correctionRing = edges.state->correctionRing.data()->data();
                hn::StoreU (hn::Mul (filterGainNow, fastTanh (d, hn::Mul (filterDriveNow, driven))), d, shapedRing + (size_t) (n & 15u) * numVoiceLanes + base);

                const auto rowOf = [&] (const float* rows, int k) { return hn::Load (d, rows + (size_t) (3 * i + k) * numVoiceLanes); };
                const auto t1 = rowOf (edges.t1, 0), wrapped1 = rowOf (edges.t1, 1), halfway1 = rowOf (edges.t1, 2);
                const auto t2 = rowOf (edges.t2, 0), wrapped2 = rowOf (edges.t2, 1), halfway2 = rowOf (edges.t2, 2);
                const auto dt1 = pitchRowsOf (rows.dt1) ? hn::LoadU (d, rows.dt1 + row) : heldDt1;
                const auto dt2 = pitchRowsOf (rows.dt2) ? hn::LoadU (d, rows.dt2 + row) : heldDt2;
                auto flags = hn::Zero (d);

                if (jumps1) flags = hn::Add (flags, wrapped1);
                if (halves1) flags = hn::Add (flags, halfway1);
                if (jumps2) flags = hn::Add (flags, wrapped2);
                if (halves2) flags = hn::Add (flags, halfway2);
                if (subJumps) flags = hn::Add (flags, hn::Add (subEdges.wrapped, subEdges.halfway));

                if (! hn::AllFalse (d, hn::Gt (flags, hn::Zero (d))))
                {
                    HWY_ALIGN LaneEdges lanes;
                    hn::Store (x, d, lanes.x);
                    hn::Store (t1, d, lanes.t1);
                    hn::Store (dt1, d, lanes.dt1);
                    hn::Store (t2, d, lanes.t2);
                    hn::Store (dt2, d, lanes.dt2);
                    hn::Store (tSub, d, lanes.tSub);
                    hn::Store (dtSub, d, lanes.dtSub);
                    hn::Store (wrapped1, d, lanes.wrapped1);
                    hn::Store (halfway1, d, lanes.halfway1);
                    hn::Store (wrapped2, d, lanes.wrapped2);
                    hn::Store (halfway2, d, lanes.halfway2);
                    hn::Store (subEdges.wrapped, d, lanes.wrappedSub);
                    hn::Store (subEdges.halfway, d, lanes.halfwaySub);
                    correctEdges (lanes, base, hn::Lanes (d), settings, correctionRing, n, from + i);
                }

                const auto out = (size_t) ((n - (unsigned) edgeDelay) & 15u) * numVoiceLanes + base;
                dx = hn::Add (hn::LoadU (d, shapedRing + out), hn::LoadU (d, correctionRing + out));
                hn::StoreU (hn::Zero (d), d, correctionRing + out);
                feedback = hn::Sub (hn::Mul (filterGain2, fastTanh (d, hn::Mul (filterDrive2, f.s4))), hn::Mul (dx, comp));
            }
            else
            {
                dx = hn::Mul (filterGainNow, saturate (d, table, hn::Mul (filterDriveNow, driven)));
                feedback = hn::Sub (hn::Mul (filterGain2, saturate (d, table, hn::Mul (filterDrive2, f.s4))), hn::Mul (dx, comp));
            }

            const auto a = hn::Add (dx, hn::Mul (hn::Mul (f.resonance, minusFour), feedback));
            const auto b = hn::Add (hn::Add (hn::Mul (b1, f.s0), hn::Mul (a1, f.s1)), hn::Mul (b0, a));
            const auto c = hn::Add (hn::Add (hn::Mul (b1, f.s1), hn::Mul (a1, f.s2)), hn::Mul (b0, b));
            const auto e3 = hn::Add (hn::Add (hn::Mul (b1, f.s2), hn::Mul (a1, f.s3)), hn::Mul (b0, c));
            const auto e4 = hn::Add (hn::Add (hn::Mul (b1, f.s3), hn::Mul (a1, f.s4)), hn::Mul (b0, e3));
            f.s0 = a;
            f.s1 = b;
            f.s2 = c;
            f.s3 = e3;
            f.s4 = e4;

            const auto amplitude = envelopeRows ? hn::LoadU (d, rows.amplitude + row) : heldAmplitude;
            const auto level = ramped != noRamps ? hn::Mul (amplitude, amplitudeNow) : amplitude;
            const auto voiceOut = hn::Mul (hn::Mul (level, hn::Mul (e4, outputGain)), velocity);
            const auto sum = hn::GetLane (hn::SumOfLanes (d, voiceOut));

            mix[from + i] = first ? sum : mix[from + i] + sum;
        }
    }

    // Modulated levels take builds of their own, so that plain voices pay nothing for them.
    template <bool highQuality, int ramped>
    HWY_NOINLINE void renderLanes (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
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
        const auto* frames = settings.sampleLength >= 2 ? settings.sampleFrames : nullptr;
        const auto length = settings.sampleLength;
        // Both envelopes come as rows, or neither does.
        const auto envelopeRows = rows.amplitude != nullptr && rows.filterEnvelope != nullptr;
        HWY_ALIGN float o1[passLength * numVoiceLanes];
        HWY_ALIGN float o2[passLength * numVoiceLanes];
        HWY_ALIGN float targets[passLength * numVoiceLanes];
        bool aimed[passLength];
        [[maybe_unused]] HWY_ALIGN float t1[highQuality ? 3 * passLength * numVoiceLanes : 1] {};
        [[maybe_unused]] HWY_ALIGN float t2[highQuality ? 3 * passLength * numVoiceLanes : 1] {};
        const EdgeRows edges { t1, t2, &state };

        for (size_t base = 0; base < (size_t) numVoiceLanes; base += lanes)
        {
            const auto first = base == 0;

            VW phase1Low = hn::LoadU (dw, state.osc1Phase.data() + base), phase1High = hn::LoadU (dw, state.osc1Phase.data() + base + halfLanes);
            VW phase2Low = hn::LoadU (dw, state.osc2Phase.data() + base), phase2High = hn::LoadU (dw, state.osc2Phase.data() + base + halfLanes);
            VW sample1Low = hn::LoadU (dw, state.sample1Position.data() + base), sample1High = hn::LoadU (dw, state.sample1Position.data() + base + halfLanes);
            VW sample2Low = hn::LoadU (dw, state.sample2Position.data() + base), sample2High = hn::LoadU (dw, state.sample2Position.data() + base + halfLanes);
            const VW heldStep1Low = hn::LoadU (dw, state.sample1Step.data() + base), heldStep1High = hn::LoadU (dw, state.sample1Step.data() + base + halfLanes);
            const VW heldStep2Low = hn::LoadU (dw, state.sample2Step.data() + base), heldStep2High = hn::LoadU (dw, state.sample2Step.data() + base + halfLanes);
            const auto heldDt1 = hn::LoadU (d, state.dt1.data() + base);
            const auto heldDt2 = hn::LoadU (d, state.dt2.data() + base);

            FilterLanes f;
            f.subLow = hn::LoadU (dw, state.subPhase.data() + base);
            f.subHigh = hn::LoadU (dw, state.subPhase.data() + base + halfLanes);
            f.s0 = hn::LoadU (d, state.filter[0].data() + base);
            f.s1 = hn::LoadU (d, state.filter[1].data() + base);
            f.s2 = hn::LoadU (d, state.filter[2].data() + base);
            f.s3 = hn::LoadU (d, state.filter[3].data() + base);
            f.s4 = hn::LoadU (d, state.filter[4].data() + base);
            f.cutoff = hn::LoadU (d, state.cutoff.data() + base);
            f.cutoffTarget = hn::LoadU (d, state.cutoffTarget.data() + base);
            f.cutoffStep = hn::LoadU (d, state.cutoffStep.data() + base);
            f.cutoffCountdown = hn::LoadU (d, state.cutoffCountdown.data() + base);
            f.resonance = hn::LoadU (d, state.resonance.data() + base);
            f.resonanceCountdown = hn::LoadU (d, state.resonanceCountdown.data() + base);
            f.lastFilterEnvelope = hn::LoadU (d, state.lastFilterEnvelope.data() + base);
            const auto resonanceRamps = ! hn::AllFalse (d, hn::Gt (f.resonanceCountdown, hn::Zero (d)));

            for (int from = 0; from < numSamples; from += passLength)
            {
                const auto count = std::min (passLength, numSamples - from);

                const auto rows1 = settings.wave1 == 4 ? rows.sample1Step != nullptr : rows.dt1 != nullptr;
                const auto rows2 = settings.wave2 == 4 ? rows.sample2Step != nullptr : rows.dt2 != nullptr;

                if (rows1)
                    oscillatorPassFor<true, highQuality> (settings.wave1, d, base, from, count, settings.wave1 == 4 ? sample1Low : phase1Low, settings.wave1 == 4 ? sample1High : phase1High,
                                             heldDt1, rows.dt1, heldStep1Low, heldStep1High, rows.sample1Step, frames, length, o1, t1);
                else
                    oscillatorPassFor<false, highQuality> (settings.wave1, d, base, from, count, settings.wave1 == 4 ? sample1Low : phase1Low, settings.wave1 == 4 ? sample1High : phase1High,
                                              heldDt1, rows.dt1, heldStep1Low, heldStep1High, rows.sample1Step, frames, length, o1, t1);

                if (rows2)
                    oscillatorPassFor<true, highQuality> (settings.wave2, d, base, from, count, settings.wave2 == 4 ? sample2Low : phase2Low, settings.wave2 == 4 ? sample2High : phase2High,
                                             heldDt2, rows.dt2, heldStep2Low, heldStep2High, rows.sample2Step, frames, length, o2, t2);
                else
                    oscillatorPassFor<false, highQuality> (settings.wave2, d, base, from, count, settings.wave2 == 4 ? sample2Low : phase2Low, settings.wave2 == 4 ? sample2High : phase2High,
                                              heldDt2, rows.dt2, heldStep2Low, heldStep2High, rows.sample2Step, frames, length, o2, t2);

                if (envelopeRows)
                {
                    cutoffTargetPass (d, base, from, count, f, settings, rows.filterEnvelope, targets, aimed);

                    if (rows.dtSub != nullptr)
                        filterPass<true, true, highQuality, ramped> (d, base, from, count, f, state, settings, rows, o1, o2, targets, aimed, mix, first, resonanceRamps, edges);
                    else
                        filterPass<true, false, highQuality, ramped> (d, base, from, count, f, state, settings, rows, o1, o2, targets, aimed, mix, first, resonanceRamps, edges);
                }
                else
                {
                    if (rows.dtSub != nullptr)
                        filterPass<false, true, highQuality, ramped> (d, base, from, count, f, state, settings, rows, o1, o2, targets, aimed, mix, first, resonanceRamps, edges);
                    else
                        filterPass<false, false, highQuality, ramped> (d, base, from, count, f, state, settings, rows, o1, o2, targets, aimed, mix, first, resonanceRamps, edges);
                }
            }

            // High halves first: with one lane both name the same place, and the low one counts.
            hn::StoreU (phase1High, dw, state.osc1Phase.data() + base + halfLanes);
            hn::StoreU (phase1Low, dw, state.osc1Phase.data() + base);
            hn::StoreU (phase2High, dw, state.osc2Phase.data() + base + halfLanes);
            hn::StoreU (phase2Low, dw, state.osc2Phase.data() + base);
            hn::StoreU (f.subHigh, dw, state.subPhase.data() + base + halfLanes);
            hn::StoreU (f.subLow, dw, state.subPhase.data() + base);
            hn::StoreU (sample1High, dw, state.sample1Position.data() + base + halfLanes);
            hn::StoreU (sample1Low, dw, state.sample1Position.data() + base);
            hn::StoreU (sample2High, dw, state.sample2Position.data() + base + halfLanes);
            hn::StoreU (sample2Low, dw, state.sample2Position.data() + base);

            hn::StoreU (f.s0, d, state.filter[0].data() + base);
            hn::StoreU (f.s1, d, state.filter[1].data() + base);
            hn::StoreU (f.s2, d, state.filter[2].data() + base);
            hn::StoreU (f.s3, d, state.filter[3].data() + base);
            hn::StoreU (f.s4, d, state.filter[4].data() + base);

            hn::StoreU (f.cutoff, d, state.cutoff.data() + base);
            hn::StoreU (f.cutoffTarget, d, state.cutoffTarget.data() + base);
            hn::StoreU (f.cutoffStep, d, state.cutoffStep.data() + base);
            hn::StoreU (f.cutoffCountdown, d, state.cutoffCountdown.data() + base);
            hn::StoreU (f.resonance, d, state.resonance.data() + base);
            hn::StoreU (f.resonanceCountdown, d, state.resonanceCountdown.data() + base);
            hn::StoreU (f.lastFilterEnvelope, d, state.lastFilterEnvelope.data() + base);
        }

        if constexpr (highQuality)
            state.ringPosition += (unsigned) numSamples;
    }

    template <bool highQuality>
    HWY_INLINE void renderLanesRamped (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                                       float* mix, int numSamples)
    {
        if (settings.ramps == nullptr)
            renderLanes<highQuality, noRamps> (state, settings, rows, mix, numSamples);
        else if (settings.ramps->drive)
            renderLanes<highQuality, allRamps> (state, settings, rows, mix, numSamples);
        else
            renderLanes<highQuality, levelRamps> (state, settings, rows, mix, numSamples);
    }

    void RenderVoiceLanes (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                           float* mix, int numSamples)
    {
        if (settings.highQuality)
            renderLanesRamped<true> (state, settings, rows, mix, numSamples);
        else
            renderLanesRamped<false> (state, settings, rows, mix, numSamples);
    }

    template <bool transformRows, bool resonanceRows>
    HWY_INLINE void ladderLanes (float* states, float* rows, int numSamples, const LadderLaneSettings& settings)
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
                const auto a1 = transformRows ? hn::Set (d, settings.transforms[i]) : heldTransform;
                const auto r = hn::Mul (resonanceRows ? hn::Set (d, settings.resonances[i]) : heldResonance, minusFour);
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

    void RenderLadderLanes (float* states, float* rows, int numSamples, const LadderLaneSettings& settings)
    {
        if (settings.transforms != nullptr)
        {
            if (settings.resonances != nullptr)
                ladderLanes<true, true> (states, rows, numSamples, settings);
            else
                ladderLanes<true, false> (states, rows, numSamples, settings);
        }
        else
        {
            if (settings.resonances != nullptr)
                ladderLanes<false, true> (states, rows, numSamples, settings);
            else
                ladderLanes<false, false> (states, rows, numSamples, settings);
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

       #if HWY_ARCH_X86
        // Everything a build is compiled for, asked of the processor directly: the compilers'
        // own feature builtins do not agree on the names they know.
        bool processorHas (LaneBuild build) noexcept
        {
            if (build == LaneBuild::portable)
                return true;

            unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;

            if (__get_cpuid_max (0, nullptr) < 7 || ! __get_cpuid (1, &eax, &ebx, &ecx, &edx))
                return false;

            const auto has = [] (unsigned word, int bit) { return ((word >> bit) & 1u) != 0; };
            const auto leaf1 = ecx;
            const bool ssse3 = has (leaf1, 9), sse41 = has (leaf1, 19), sse42 = has (leaf1, 20), pclmul = has (leaf1, 1),
                       aes = has (leaf1, 25), fma = has (leaf1, 12), f16c = has (leaf1, 29), avx = has (leaf1, 28),
                       osxsave = has (leaf1, 27);

            if (! (ssse3 && sse41 && sse42 && pclmul && aes))
                return false;

            if (build == LaneBuild::sse4)
                return true;

            if (! (fma && f16c && avx && osxsave))
                return false;

            // The 256-bit registers must also be saved by the operating system (XCR0 bits 1, 2).
            unsigned xcr0 = 0, xcr0High = 0;
            __asm__ volatile ("xgetbv" : "=a" (xcr0), "=d" (xcr0High) : "c" (0));

            if ((xcr0 & 0x6u) != 0x6u)
                return false;

            __cpuid_count (7, 0, eax, ebx, ecx, edx);
            return has (ebx, 5) && has (ebx, 3) && has (ebx, 8);  // AVX2, BMI1, BMI2
        }
       #endif

        // The widest build the environment lets the lanes use.
        LaneBuild widestAllowed() noexcept
        {
            const auto* asked = std::getenv ("TARNWICK_LANES");
            const auto wanted = asked != nullptr ? std::string_view (asked) : std::string_view();

            if (wanted == "portable")
                return LaneBuild::portable;

            return wanted == "baseline" ? LaneBuild::sse4 : LaneBuild::avx2;
        }

        LaneBuild chooseLaneBuild() noexcept
        {
           #if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && (HWY_TARGETS & HWY_SSE4)
            const auto widest = widestAllowed();

            if (widest == LaneBuild::avx2 && processorHas (LaneBuild::avx2))
                return LaneBuild::avx2;

            if (widest != LaneBuild::portable && processorHas (LaneBuild::sse4))
                return LaneBuild::sse4;
           #endif

            return LaneBuild::portable;
        }

        ChosenKernel kernelOf (LaneBuild build) noexcept
        {
           #if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && (HWY_TARGETS & HWY_SSE4)
            switch (build)
            {
                case LaneBuild::avx2:
                    return { &N_AVX2::RenderVoiceLanes, &N_AVX2::RenderLadderLanes, &N_AVX2::SoftClip, hwy::TargetName (HWY_AVX2) };
                case LaneBuild::sse4:
                    return { &N_SSE4::RenderVoiceLanes, &N_SSE4::RenderLadderLanes, &N_SSE4::SoftClip, hwy::TargetName (HWY_SSE4) };
                case LaneBuild::portable:
                    break;
            }
           #else
            (void) build;
           #endif

            return { &HWY_STATIC_DISPATCH (RenderVoiceLanes), &HWY_STATIC_DISPATCH (RenderLadderLanes),
                     &HWY_STATIC_DISPATCH (SoftClip), hwy::TargetName (HWY_STATIC_TARGET) };
        }

        // Chosen before main runs, so the audio thread never waits for it.
        const ChosenKernel chosenKernel = kernelOf (chosenLaneBuild());
    }

    LaneBuild chosenLaneBuild() noexcept
    {
        static const auto build = chooseLaneBuild();
        return build;
    }

    bool processorRuns (LaneBuild build) noexcept
    {
       #if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && (HWY_TARGETS & HWY_SSE4)
        return processorHas (build);
       #else
        return build == LaneBuild::portable;
       #endif
    }

    bool renderVoiceLanesWith (LaneBuild build, VoiceLaneState& state, const VoiceKernelSettings& settings,
                               const VoiceKernelRows& rows, float* mix, int numSamples) noexcept
    {
        if (! processorRuns (build))
            return false;

        kernelOf (build).render (state, settings, rows, mix, numSamples);
        return true;
    }

    float readSampleFrame (double& position, const float* frames, int length, double step) noexcept
    {
        if (frames == nullptr || length < 2)
            return 0.0f;

        wrapSamplePosition (position, length);
        const auto index = std::clamp ((int) position, 0, length - 1);
        const auto a = frames[index];
        const auto b = frames[index + 1 < length ? index + 1 : 0];
        const auto fraction = (float) (position - std::floor (position));
        position += step;
        return a + fraction * (b - a);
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

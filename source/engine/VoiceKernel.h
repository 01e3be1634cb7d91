#pragma once

#include <array>
#include <cstddef>

namespace tarnwick
{
    // The eight voices' sample-rate work, one voice per lane: oscillators, drive, the ladder
    // filter with its smoothed cutoff and resonance, and the amplitude. What steps once per
    // note or per block (envelopes, glide) is worked out beforehand by the voice bank and
    // handed in as per-sample lane rows.
    constexpr int numVoiceLanes = 8;

    using LaneFloats = std::array<float, numVoiceLanes>;
    using LaneDoubles = std::array<double, numVoiceLanes>;

    // What a lane keeps between samples. The cutoff and resonance smoothers step as the
    // framework's linear smoothed values do: `countdown` samples left, each adding `step`,
    // the last landing on `target`.
    struct alignas (64) VoiceLaneState
    {
        LaneDoubles osc1Phase {}, osc2Phase {}, subPhase {};   // cycles, [0, 1)
        std::array<LaneFloats, 5> filter {};                    // the ladder's five states
        LaneFloats cutoff {}, cutoffTarget {}, cutoffStep {}, cutoffCountdown {};
        LaneFloats resonance {}, resonanceTarget {}, resonanceStep {}, resonanceCountdown {};
        LaneFloats lastFilterEnvelope {};                       // NaN: work the cutoff out afresh
        LaneFloats dt1 {}, dt2 {}, dtSub {};                    // increments while the pitch holds
        LaneFloats velocity {};
        LaneFloats heldAmplitude {}, heldFilterEnvelope {};     // when the rows are null
        LaneDoubles sample1Position {}, sample2Position {};     // frames into the loaded sample
        LaneDoubles sample1Step {}, sample2Step {};             // frames per sample while the pitch holds

        // High quality only: the shaped oscillator mix waits here, edgeDelay samples, for the
        // band-limited corrections of the edges around it (ring slot: sample index mod 16).
        std::array<LaneFloats, 16> shapedRing {}, correctionRing {};
        unsigned ringPosition = 0;
    };

    // How many samples the high-quality voices lag the classic ones.
    constexpr int edgeDelay = 8;

    // Levels that move within a run, one per lane, for modulated voices: at sample j of the
    // run a level is start + step × (j + 1), so that it lands on its next value at the run's
    // last sample and never jumps.
    struct LaneLevelRamps
    {
        struct Ramp
        {
            LaneFloats start {}, step {};
            float at (size_t lane, int sample) const noexcept    { return start[lane] + step[lane] * (float) (sample + 1); }
        };

        Ramp mix, oscLevel, subLevel, driveGain, driveSaturation, filterDrive, filterGain, amplitude;
        bool drive = false;   // false: the drive's four are not set, and the block's values hold in every lane
    };

    // The same for every lane for the whole block.
    struct VoiceKernelSettings
    {
        int wave1 = 0, wave2 = 0;               // 0 saw, 1 square, 2 triangle, 3 sine, 4 sample
        bool highQuality = false;               // band-limited edges after the drive, smooth saturation
        float subLevel = 0.0f, oscLevel = 1.0f, mix = 0.0f;
        float driveGain = 1.0f, inverseDriveSaturation = 1.0f;
        float cutoffHz = 1000.0f, envelopeSemitones = 0.0f;   // filter envelope amount / 12
        float maximumCutoffHz = 20000.0f, cutoffScaler = 0.0f; // cutoff transform: exp (cutoff × scaler)
        float smoothingSteps = 0.0f;
        float filterDrive = 1.0f, filterDrive2 = 1.0f, filterGain = 1.0f, filterGain2 = 1.0f;

        // The loaded sample's first channel, for wave 4; null (or fewer than two frames): the
        // sample oscillators play silence and stand still.
        const float* sampleFrames = nullptr;
        int sampleLength = 0;

        // Null: the levels above hold in every lane, at amplitude 1. Otherwise these take the
        // place of mix, oscLevel, subLevel, driveGain, inverseDriveSaturation, filterDrive
        // and filterGain, and scale each lane's output.
        const LaneLevelRamps* ramps = nullptr;
    };

    // Per-sample rows, each numSamples × numVoiceLanes, sample-major.
    struct VoiceKernelRows
    {
        const float* amplitude = nullptr;       // envelope, 0 for lanes that are silent
        const float* filterEnvelope = nullptr;  // both envelopes, or neither (null: held)
        const float* dt1 = nullptr;             // null: the increments in the state hold
        const float* dt2 = nullptr;
        const float* dtSub = nullptr;
        const double* sample1Step = nullptr;    // null: the sample steps in the state hold
        const double* sample2Step = nullptr;
    };

    // The sample oscillator, as each lane plays it: the frame at `position` (wrapped into the
    // sample when it ran past the end) read with linear interpolation, then the position
    // moved on by `step`.
    float readSampleFrame (double& position, const float* frames, int length, double step) noexcept;

    // The 128-point saturation table of the ladder filter, with its guard point.
    const std::array<float, 129>& ladderSaturationTable() noexcept;

    // Writes the sum of the eight lanes' outputs for each of numSamples samples to `mix`.
    void renderVoiceLanes (VoiceLaneState& state, const VoiceKernelSettings& settings, const VoiceKernelRows& rows,
                           float* mix, int numSamples) noexcept;

    // The master filter's ladder on up to four channels at once, one per lane. Each row of
    // `rows` holds the four lanes' inputs for one sample and is replaced by their
    // fourth-stage outputs. `states` holds the five states of each lane, state k
    // of lane l at [k * 4 + l].
    struct LadderLaneSettings
    {
        const float* transforms = nullptr;          // cutoff transform per sample, or null:
        const float* resonances = nullptr;          // scaled resonance per sample, or null:
        float transform = 0.0f, resonance = 0.0f;   // ... then these hold
        float inputGain = 1.0f, feedbackGain = 1.0f;
        float compensation = 0.5f;
    };

    constexpr int numLadderLanes = 4;

    void renderLadderLanes (float* states, float* rows, int numSamples, const LadderLaneSettings& settings) noexcept;

    // samples[i] = tanh (samples[i] × gain), with the rational tanh (within 5e-7 of std::tanh).
    void softClip (float* samples, int numSamples, float gain) noexcept;

    // The name of the instruction set the kernel runs with on this machine.
    const char* voiceKernelTarget() noexcept;

    // The builds of the lanes on x86-64, of which the widest the processor runs is chosen
    // when the library loads. TARNWICK_LANES in the environment then can ask for less, to
    // measure or compare the builds: "baseline" for the 128-bit build that processors
    // without AVX2 run, "portable" for the one-lane build every processor runs. Elsewhere
    // the lanes have one build, the architecture's baseline (NEON on ARM64), and this
    // says portable.
    enum class LaneBuild { portable, sse4, avx2 };
    LaneBuild chosenLaneBuild() noexcept;
    bool processorRuns (LaneBuild build) noexcept;

    // renderVoiceLanes with the given build; false, and nothing rendered, when this
    // processor cannot run it.
    bool renderVoiceLanesWith (LaneBuild build, VoiceLaneState& state, const VoiceKernelSettings& settings,
                               const VoiceKernelRows& rows, float* mix, int numSamples) noexcept;
}

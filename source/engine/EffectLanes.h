#pragma once

#include "engine/VoiceKernel.h"

#include <optional>

namespace tarnwick
{
    // The send effects' inner loops, compiled once per instruction set and chosen at run time
    // with the voice lanes (see LaneBuild). Each computes exactly what its plain loop
    // would, value for value: only the width of the work changes.
    namespace effectLanes
    {
        // Eight combs of the reverb, side by side: for each of numSamples samples and each
        // comb c, in comb order, sum[i] += lines[c][i]; then the comb's damping filter steps,
        // last[c] = lines[c][i] × (1 − d) + last[c] × d, and the slot takes
        // lines[c][i] = input[i] + last[c] × g, both snapped as the reverb snaps its values.
        // d is dampings[i] and g gains[i] when both are given, else `damping` and `gain`.
        void runCombs (float* const* lines, const float* input, float* sum, int numSamples, float* last,
                       float damping, const float* dampings, float gain, const float* gains) noexcept;

        // One all-pass of the reverb: line[i] = x[i] + line[i] × 0.5 (snapped) and
        // x[i] = old line[i] − x[i].
        void allPass (float* line, float* x, int numSamples) noexcept;

        // The chorus sweep: for each sample, lfo[i] (the LFO's phase minus pi) becomes the
        // delay sin (lfo[i]) × volume × 20 ms + centre (at least 1 ms), in samples at
        // sampleRate, limited to [0, longest] and split into whole samples and fraction.
        // volume is `volume` or volumes[i]; the sine is fastmath::sin.
        void chorusDelays (const float* lfo, float volume, const float* volumes, float centreMs, double sampleRate,
                           float longest, int* whole, float* fraction, int numSamples) noexcept;

        // The chorus line's reads for a run of samples that reads only what was written
        // before it: wet[i] = samples[p] + fraction[i] × (samples[p − 1] − samples[p]),
        // p = 1 + ((write + i − whole[i]) mod size).
        void chorusReads (const float* samples, int size, int write, const int* whole, const float* fraction,
                          float* wet, int numSamples) noexcept;

        // The smallest and largest of numSamples delays, and of shortest and longest as given.
        void wholeRange (const int* whole, int numSamples, int& shortest, int& longest) noexcept;

        // out[i] = in[i] × gain (in and out may be the same).
        void scale (const float* in, float* out, float gain, int numSamples) noexcept;

        bool anyNonZero (const float* x, int numSamples) noexcept;
        bool anyAtLeast (const float* x, float level, int numSamples) noexcept;  // |x[i]| >= level

        // x[i] = ((x[i] + r[i]) + d[i]) + k[i]: the dry signal and the three returns.
        void addReturns (float* x, const float* r, const float* d, const float* k, int numSamples) noexcept;

        // out[i] = value1[i] + fraction × (value2[i] − value1[i]): a delay line's run of reads.
        void lerpRun (const float* value1, const float* value2, float fraction, float* out, int numSamples) noexcept;

        // line[i] = io[i] + fedBack[i] × feedback, then io[i] = echo[i] × returnLevel.
        void writeEchoes (float* line, float* io, const float* fedBack, const float* echo, float feedback, float returnLevel,
                          int numSamples) noexcept;

        bool anyAbove (const float* x, float level, int numSamples) noexcept;  // |x[i]| > level

        // out[i] = (a[i] + b[i]) × gain.
        void sumScaled (const float* a, const float* b, float* out, float gain, int numSamples) noexcept;

        // x[i] = wetSignal[i] × wet + x[i] × dry.
        void wetDry (const float* wetSignal, float* x, float wet, float dry, int numSamples) noexcept;

        // The same functions as one build has them, to compare the builds with each other.
        struct Kernels
        {
            void (*runCombs) (float* const*, const float*, float*, int, float*, float, const float*, float, const float*);
            void (*allPass) (float*, float*, int);
            void (*chorusDelays) (const float*, float, const float*, float, double, float, int*, float*, int);
            void (*chorusReads) (const float*, int, int, const int*, const float*, float*, int);
            void (*wholeRange) (const int*, int, int*, int*);
            void (*scale) (const float*, float*, float, int);
            bool (*anyNonZero) (const float*, int);
            bool (*anyAtLeast) (const float*, float, int);
            void (*addReturns) (float*, const float*, const float*, const float*, int);
            void (*lerpRun) (const float*, const float*, float, float*, int);
            void (*writeEchoes) (float*, float*, const float*, const float*, float, float, int);
            bool (*anyAbove) (const float*, float, int);
            void (*sumScaled) (const float*, const float*, float*, float, int);
            void (*wetDry) (const float*, float*, float, float, int);
        };

        // Empty when this processor cannot run the build.
        std::optional<Kernels> kernelsFor (LaneBuild build) noexcept;
    }
}

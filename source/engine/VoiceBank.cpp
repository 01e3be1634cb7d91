/*
 * Turns note events and a block's settings into audio that it adds to the caller's channels.
 * prepare sizes the buffers and has to run again whenever the sample rate changes; setParameters,
 * the note calls and the bends then only set targets, and process moves towards them. process cuts
 * a block into pieces, renderPiece writes each voice's envelopes and pitch steps into rows, and
 * renderVoiceLanes turns those rows into one mono mix, which passes the DC blocker and the mix
 * gain. A voice's state sits in two places under one index: envelopes, glide and note in `voices`,
 * phases, filter and smoothers in `lanes`. Code that starts or stops a voice has to keep the two
 * in step.
 */
#include "engine/VoiceBank.h"
#include "engine/FilterSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick
{
    namespace
    {
        constexpr int sampleWave = 4;
        constexpr int squareWave = 1;
        constexpr double middleC = 261.6255653005986;        // 440 × 2^-0.75 Hz: a sample's own pitch
        constexpr double pitchOfNote36 = 65.40639132514966;  // 440 × 2^-2.75 Hz
        constexpr float filterSmoothingSeconds = 0.05f;
        // At 48 kHz this is a crossfade of 480 samples.
        constexpr double qualityFadeSeconds = 0.01;
        constexpr float newVoiceFilterDrive = 1.2f;
        // NaN compares unequal to every number, so a lane whose lastFilterEnvelope holds it cannot
        // match any envelope level.
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();

        // Each smoother of the voice mix's gain moves by 1 - 1/e in this time, so that the
        // pair settles (to within 0.1 dB) in about 20 ms.
        constexpr double mixGainSeconds = 0.004;

        // How long the pitch bend takes to reach a new value.
        constexpr double bendSeconds = 0.001;

        // The corner of each voice's DC blocker.
        constexpr double dcBlockerHz = 5.0;

        // The "Fixed" voice mix sums every voice at the gain a four-note chord has in the
        // normalised one.
        constexpr float fixedMixGain = 0.5f;

        // The ladder filter's input and feedback gains for a drive setting.
        void setFilterDrive (VoiceKernelSettings& kernel, float drive) noexcept
        {
            // At a drive of 1 both gains come to 0.6103 + 0.3903 = 1.0006. The second drive takes
            // only 4% of the way from 1 to the first: a drive of 2 gives 1.04 there, while
            // filterGain falls to about 0.49.
            kernel.filterDrive = drive;
            kernel.filterGain = std::pow (drive, -2.642f) * 0.6103f + 0.3903f;
            kernel.filterDrive2 = drive * 0.04f + 0.96f;
            kernel.filterGain2 = std::pow (kernel.filterDrive2, -2.642f) * 0.6103f + 0.3903f;
        }

        // The scaler is -2π / sample rate, so the result is e^(-2πf/fs), which falls as the cutoff
        // rises: 200 Hz at 48 kHz gives about 0.974. The lanes store and smooth their cutoff in
        // this form, so a value in hertz must pass through here before it is compared with a
        // lane's or assigned to it.
        float cutoffTransform (float cutoffHz, float scaler) noexcept
        {
            return std::exp (cutoffHz * scaler);
        }
    }

    void VoiceMixGain::prepare (double sampleRate) noexcept
    {
        // At 48 kHz the time constant is 192 samples and the coefficient about 0.0052.
        coefficient = (float) (1.0 - std::exp (-1.0 / (mixGainSeconds * sampleRate)));
        jumpTo (target);
    }

    float VoiceMixGain::next() noexcept
    {
        // Two one-pole smoothers in series: `first` chases the target and `gain` chases `first`,
        // so the gain eases into a change instead of starting with a corner. The snap below tests
        // both, because `gain` alone may just be passing the target while `first` is still away
        // from it.
        first += (target - first) * coefficient;
        gain += (first - gain) * coefficient;

        // Within a hair of the target, the rest would take thousands of samples in rounding.
        if (std::abs (gain - target) <= 1.0e-6f * target && std::abs (first - target) <= 1.0e-6f * target)
            first = gain = target;

        return gain;
    }

    void DcBlocker::process (float* samples, int numSamples) noexcept
    {
        // The input and output of the last sample carry over between calls, so consecutive pieces
        // join without a seam. The filter works in place, which is why x is read before its slot
        // is overwritten: x1 has to be the previous input, not the previous output.
        auto x1 = input, y1 = output;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            y1 = x - x1 + pole * y1;
            x1 = x;
            samples[i] = y1;
        }

        input = x1;
        output = y1;
    }

    VoiceBank::VoiceBank()
    {
        // A block size of 0 becomes a capacity of one sample, so the bank can already render, one
        // sample per piece, before the host's own prepare.
        prepare (sampleRate, 0);
    }

    // Everything that depends on the sample rate or the piece length is worked out here, and the
    // vectors may allocate, so this does not belong in the audio callback. Sounding notes are cut
    // by the reset near the end.
    void VoiceBank::prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate;
        // This bounds a piece, not a block: process splits longer blocks into pieces of at most
        // this many samples.
        capacity = juce::jmax (1, maximumBlockSize);

        // Rows are interleaved by voice: the value for sample i of voice v is at i * numVoices +
        // v, so one sample's values for all the lanes lie side by side.
        for (auto* rows : { &amplitudeRows, &filterEnvelopeRows, &dt1Rows, &dt2Rows, &dtSubRows })
            rows->assign ((size_t) capacity * numVoices, 0.0f);

        for (auto* rows : { &sample1StepRows, &sample2StepRows })
            rows->assign ((size_t) capacity * numVoices, 0.0);

        mixRow.assign ((size_t) capacity, 0.0f);
        bendRow.assign ((size_t) capacity, 1.0);
        bendSteps = juce::jmax (1, juce::roundToInt (bendSeconds * sampleRate));
        fadeMixRow.assign ((size_t) capacity, 0.0f);
        fadeLength = juce::jmax (1, juce::roundToInt (qualityFadeSeconds * sampleRate));
        fadeRemaining = 0;
        // These count, for each lane, how many leading rows are known to hold zeros. The assigns
        // above have just cleared all of them, so each count starts at the full capacity.
        zeroEnvelopeRows.fill (capacity);
        zeroPitchRows.fill (capacity);

        kernelSettings.cutoffScaler = (float) (-2.0 * juce::MathConstants<double>::pi) / (float) sampleRate;
        // The number of samples a cutoff or resonance ramp takes: 2400 at 48 kHz.
        kernelSettings.smoothingSteps = (float) std::floor ((double) filterSmoothingSeconds * (double) (float) sampleRate);
        kernelSettings.maximumCutoffHz = (float) (0.45 * sampleRate);
        dcBlocker.pole = (float) std::exp (-juce::MathConstants<double>::twoPi * dcBlockerHz / sampleRate);
        mixGain.prepare (sampleRate);
        modulation.prepare (sampleRate);
        setFilterDrive (kernelSettings, newVoiceFilterDrive);
        voiceStartCounter = 0;

        for (int v = 0; v < numVoices; ++v)
        {
            // reset copies each lane's targets into its current values, so the targets need a
            // usable value before it runs. setParameters then aims the lanes at the real settings,
            // and startVoice snaps a lane on to them.
            lanes.cutoffTarget[(size_t) v] = cutoffTransform (200.0f, kernelSettings.cutoffScaler);
            lanes.resonanceTarget[(size_t) v] = 0.1f;
        }

        reset();
        // This has to follow reset, which clears settingsApplied and the voices' glide. In the
        // other order the glide times would be lost until the next setParameters.
        setParameters (settings);
    }

    void VoiceBank::reset() noexcept
    {
        fadeRemaining = 0;
        // With this set, the next process call that has a voice jumps the mix gain to its target
        // instead of gliding from a value left over from earlier playing.
        silentBefore = true;
        bendRatio = bendTarget = 1.0;
        bendCountdown = 0;

        dcBlocker.reset();
        modulation.reset();

        settingsApplied = false;  // the voices' glide must be set again
        lanesOnBaseTargets = false;

        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[(size_t) v];
            voice.active = false;
            voice.gate = false;
            // No glide time is negative, so -1 differs from whatever setParameters brings and
            // makes it set the frequency ramp again.
            voice.glideSeconds = -1.0f;
            voice.note = -1;
            voice.startOrder = 0;

            for (auto* envelope : { &voice.ampEnvelope, &voice.filterEnvelope })
            {
                envelope->setSampleRate (sampleRate);
                envelope->reset();
            }

            // Zero steps means no ramp, and the pitch below only gives the multiplicative smoother
            // a non-zero value to rest on. startVoice does not glide from it, because a silent
            // voice starts at its own pitch.
            voice.frequency.reset (0);
            voice.frequency.setCurrentAndTargetValue (pitchOfNote36);
            resetVoice (v);
        }
    }

    // This goes by the active flag, not the envelope. A voice whose envelope ended on the last
    // sample of a block stays active until the next process call and still counts as sounding
    // here.
    bool VoiceBank::isSilent() const noexcept
    {
        for (const auto& voice : voices)
            if (voice.active)
                return false;

        return true;
    }

    //==============================================================================
    void VoiceBank::setCutoffTarget (int lane, float target) noexcept
    {
        // The target is a value from cutoffTransform, not a frequency in hertz.
        aimLane (lane, target, lanes.cutoff, lanes.cutoffTarget, lanes.cutoffStep, lanes.cutoffCountdown);
    }

    void VoiceBank::setResonanceTarget (int lane, float target) noexcept
    {
        aimLane (lane, target, lanes.resonance, lanes.resonanceTarget, lanes.resonanceStep, lanes.resonanceCountdown);
    }

    void VoiceBank::aimLane (int lane, float target, const LaneFloats& current, LaneFloats& targets,
                             LaneFloats& steps, LaneFloats& countdowns) const noexcept
    {
        // As the framework's linear smoothed value takes a new target.
        const auto l = (size_t) lane;

        // An unchanged target leaves a ramp in progress alone, so repeated blocks with the same
        // settings do not stretch it.
        if (target == targets[l])
            return;

        targets[l] = target;
        // The step is measured from the current value, so a new target in the middle of a ramp
        // bends its course without a jump. From 0.1 to 0.34 over 2400 steps, each sample moves by
        // 0.0001.
        countdowns[l] = kernelSettings.smoothingSteps;
        steps[l] = (target - current[l]) / kernelSettings.smoothingSteps;
    }

    void VoiceBank::setParameters (const VoiceSettings& newSettings) noexcept
    {
        // Each block points every lane's cutoff and resonance smoothing at the base values
        // again, which restarts a sounding voice's ramp. Only when no voice sounds, the lanes
        // are already there and nothing changed is the whole setting a no-op, and skipped.
        if (settingsApplied && lanesOnBaseTargets && newSettings == settings)
            return;

        // The comparison is with the quality the kernel is running at, and changeQuality updates
        // that itself, so a fade starts or turns once per change and not once per block.
        if (newSettings.highQuality != kernelSettings.highQuality)
            changeQuality (newSettings.highQuality);

        settingsApplied = true;
        settings = newSettings;
        const auto sr = sampleRate;

        const Envelope::Parameters ampParameters { settings.attackMs * 0.001f, settings.decayMs * 0.001f,
                                                   settings.sustain, settings.releaseMs * 0.001f };
        const Envelope::Parameters filterParameters { settings.filterAttackMs * 0.001f, settings.filterDecayMs * 0.001f,
                                                      settings.filterSustain, settings.filterReleaseMs * 0.001f };

        const auto baseCutoff = clampCutoff ((double) settings.cutoffHz, sr);
        baseCutoffTarget = cutoffTransform (baseCutoff, kernelSettings.cutoffScaler);
        // This maps the result of filterResonance from 0..1 to 0.1..1, so 0.5 becomes 0.55.
        // renderPiece repeats the formula for a modulated resonance; the two must agree, or the
        // resonance would shift as soon as the matrix touches it.
        const auto resonance = 0.1f + filterResonance (settings.resonance) * (1.0f - 0.1f);
        const auto glide = settings.glideMs * 0.001f;

        setFilterDrive (kernelSettings, voiceFilterDrive (settings.driveDecibels));

        // Silent voices are set too, because startVoice takes its envelope times, glide and filter
        // targets from what is already in the voice and its lane.
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[(size_t) v];
            voice.ampEnvelope.setParameters (ampParameters);
            voice.filterEnvelope.setParameters (filterParameters);

            setCutoffTarget (v, baseCutoffTarget);
            setResonanceTarget (v, resonance);

            // Resetting the smoothed frequency drops it on its target, which would cut short a
            // glide under way. It is therefore done only when the glide time has really changed.
            if (std::abs (voice.glideSeconds - glide) > 0.00001f)
            {
                voice.glideSeconds = glide;
                voice.frequency.reset (sr, (double) glide);
            }
        }

        // While a voice sounds, the matrix may steer its lane's resonance elsewhere, so the early
        // return above is allowed only for settings applied in silence.
        lanesOnBaseTargets = isSilent();

        // The lanes' per-block constants.
        const auto driveGain = juce::Decibels::decibelsToGain (settings.driveDecibels);
        kernelSettings.wave1 = juce::roundToInt (settings.osc1Wave);
        kernelSettings.wave2 = juce::roundToInt (settings.osc2Wave);
        // Raising the sub lowers the oscillators to make room: at a full sub it has a level of 0.5
        // and they drop to 0.75. levelsFor uses the same two formulas and has to change with
        // these.
        kernelSettings.subLevel = settings.sub * 0.5f;
        kernelSettings.oscLevel = 1.0f - 0.25f * settings.sub;
        kernelSettings.mix = settings.oscMix;
        kernelSettings.driveGain = driveGain;
        // This holds tanh of the drive gain itself; levelsFor passes the same quantity on as
        // driveSaturation.
        kernelSettings.inverseDriveSaturation = std::tanh (driveGain);
        kernelSettings.cutoffHz = settings.cutoffHz;
        kernelSettings.envelopeSemitones = settings.filterEnvAmount;
        tuneRatio1 = std::pow (2.0, (double) settings.osc1Tune / 12.0);
        // Fine tune is in cents and coarse in semitones: 7 semitones and 50 cents give 2^(0.0417 +
        // 0.5833), about 1.542.
        tuneRatio2 = std::pow (2.0, (double) settings.osc2Fine / 1200.0 + (double) settings.osc2Tune / 12.0);
        // The output level is a factor of the mix gain's target, so a change while voices sound
        // glides through VoiceMixGain instead of stepping.
        outputGain = juce::Decibels::decibelsToGain (settings.outputDecibels);
    }

    void VoiceBank::changeQuality (bool highQuality) noexcept
    {
        // The fade lanes are brought up to date before the swap, since they become the main lanes
        // and must carry the present phases, pitches and smoothers. With 120 of 480 samples left
        // the old quality weighs 0.25; after the swap 360 are left, and the lanes that weighed
        // 0.75 still do, now as the old ones.
        if (fadeRemaining > 0)
        {
            // Back before the crossfade ended: the two sets of lanes swap their parts and the
            // crossfade turns round from where it is.
            syncFadeLanes();
            std::swap (lanes, fadeLanes);
            fadeRemaining = fadeLength - fadeRemaining;
        }
        else
        {
            // The sounding voices go on in the old quality for a short crossfade. The new
            // one's edge rings start empty: nothing reaches the ladder from them before the
            // delay has passed, and by then the edges in them are this quality's own.
            if (! isSilent())
            {
                fadeLanes = lanes;
                fadeRemaining = fadeLength;
            }

            // Only the rings are emptied. The ladder's state stays, so the new quality takes up
            // the filter where the old one has it.
            for (auto* ring : { &lanes.shapedRing, &lanes.correctionRing })
                for (auto& slot : *ring)
                    slot.fill (0.0f);
        }

        kernelSettings.highQuality = highQuality;
    }

    void VoiceBank::syncFadeLanes() noexcept
    {
        // Everything but the filter and the edge ring is the main lanes'.
        const auto filter = fadeLanes.filter;
        // The fade lanes' own parts are saved, the whole struct is copied, and the parts are put
        // back. A field added to the lanes is thus shared by both qualities unless it is also
        // saved and restored here.
        const auto shapedRing = fadeLanes.shapedRing;
        const auto correctionRing = fadeLanes.correctionRing;
        const auto ringPosition = fadeLanes.ringPosition;
        fadeLanes = lanes;
        fadeLanes.filter = filter;
        fadeLanes.shapedRing = shapedRing;
        fadeLanes.correctionRing = correctionRing;
        fadeLanes.ringPosition = ringPosition;
    }

    //==============================================================================
    void VoiceBank::resetVoice (int index) noexcept
    {
        // The lane as a freshly reset filter and oscillators leave it: smoothers on their
        // targets, states and phases at zero.
        const auto l = (size_t) index;
        // The phases are cleared in the main lanes only, because syncFadeLanes copies them across
        // before the fade lanes are next rendered.
        lanes.osc1Phase[l] = lanes.osc2Phase[l] = lanes.subPhase[l] = 0.0;
        lanes.sample1Position[l] = lanes.sample2Position[l] = 0.0;

        // Both sets are cleared because the filter and rings are what syncFadeLanes does not copy.
        // Otherwise a note started during a quality crossfade would carry the previous note's
        // filter state in its old-quality half. Only this voice's entry in each slot is touched,
        // as the other entries belong to voices that may be sounding.
        for (auto* laneState : { &lanes, &fadeLanes })
        {
            for (auto& state : laneState->filter)
                state[l] = 0.0f;

            for (auto* ring : { &laneState->shapedRing, &laneState->correctionRing })
                for (auto& slot : *ring)
                    slot[l] = 0.0f;
        }

        // With the current value on its target and no countdown, a new note starts at the cutoff
        // and resonance of the settings instead of sweeping there from the last note's.
        lanes.cutoff[l] = lanes.cutoffTarget[l];
        lanes.cutoffCountdown[l] = 0.0f;
        lanes.cutoffStep[l] = 0.0f;
        lanes.resonance[l] = lanes.resonanceTarget[l];
        lanes.resonanceCountdown[l] = 0.0f;
        lanes.resonanceStep[l] = 0.0f;
        lanes.lastFilterEnvelope[l] = nan;
    }

    void VoiceBank::deactivate (int index) noexcept
    {
        // Callers come here only once the amplitude envelope has ended, so that one needs no
        // reset. The lane keeps its filter state and phases; startVoice clears them before the
        // voice is used again.
        auto& voice = voices[(size_t) index];
        voice.filterEnvelope.reset();
        voice.active = false;
        voice.gate = false;
        voice.note = -1;
    }

    void VoiceBank::setPitchBend (double semitones) noexcept
    {
        const auto target = semitones == 0.0 ? 1.0 : std::pow (2.0, semitones / 12.0);

        if (target == bendTarget)
            return;

        // This only aims; the ratio moves in renderPiece, one step per sample. The ramp is linear
        // in the ratio, not in semitones: 2 semitones up from rest is a ratio of 1.1225, reached
        // at 48 kHz in 48 steps of about 0.00255.
        bendTarget = target;
        bendCountdown = bendSteps;
        bendStep = (bendTarget - bendRatio) / bendSteps;
    }

    void VoiceBank::bendVoice (Voice& voice, double semitones) const noexcept
    {
        // The same ramp as the bank's bend, but kept in the voice. renderPiece multiplies the two
        // ratios, so a note's own bend adds to the pitch wheel's in semitones instead of replacing
        // it.
        const auto target = semitones == 0.0 ? 1.0 : std::pow (2.0, semitones / 12.0);

        if (target == voice.noteBendTarget)
            return;

        voice.noteBendTarget = target;
        voice.noteBendCountdown = bendSteps;
        voice.noteBendStep = (target - voice.noteBend) / bendSteps;
    }

    void VoiceBank::setChannelBend (int channel, double semitones) noexcept
    {
        // Neither the active flag nor the gate is tested, so voices in their release follow the
        // bend too. Channel 0 means that a note has no channel of its own, and such voices are
        // left alone. A stopped voice may also be aimed, but startVoice sets its bend afresh.
        for (auto& voice : voices)
            if (voice.channel == channel && channel != 0)
                bendVoice (voice, semitones);
    }

    void VoiceBank::setNoteExpression (int note, int channel, NoteExpression kind, double value) noexcept
    {
        // std::clamp lets a NaN through, and from there it would reach the voice's pitch or the
        // matrix's sources.
        if (! std::isfinite (value))
            return;

        for (auto& voice : voices)
        {
            // Channel 0 here matches the note on every channel. The gate is not tested, so a
            // released note still responds while it rings out.
            if (! voice.active || voice.note != note || (channel != 0 && voice.channel != channel))
                continue;

            if (kind == NoteExpression::pressure)
            {
                voice.expressionPressure = (float) std::clamp (value, 0.0, 1.0);
            }
            else if (kind == NoteExpression::slide)
            {
                voice.expressionSlide = (float) std::clamp (value, 0.0, 1.0);
            }
            else
            {
                bendVoice (voice, std::clamp (value, -120.0, 120.0));
            }
        }
    }

    void VoiceBank::startVoice (int note, float velocity, int channel, double bendSemitones, double frequency) noexcept
    {
        // The order is: a voice still holding this note on this channel, which is retriggered;
        // then a free one; then the voice started longest ago. The gate plays no part in the last
        // choice, so an older held note is taken before a younger released one.
        auto chooseVoice = [this, note, channel]() -> int
        {
            for (int v = 0; v < numVoices; ++v)
                if (voices[(size_t) v].active && voices[(size_t) v].gate && voices[(size_t) v].note == note
                    && voices[(size_t) v].channel == channel)
                    return v;

            // A voice that is still marked active but whose amplitude envelope has ended counts as
            // free.
            for (int v = 0; v < numVoices; ++v)
                if (! voices[(size_t) v].active || ! voices[(size_t) v].ampEnvelope.isActive())
                    return v;

            int oldest = 0;

            for (int v = 0; v < numVoices; ++v)
                if (voices[(size_t) v].startOrder < voices[(size_t) oldest].startOrder)
                    oldest = v;

            return oldest;
        };

        const auto index = chooseVoice();
        auto& voice = voices[(size_t) index];
        // These are read before the voice is overwritten: the glide needs to know whether it was
        // sounding and at what pitch, and both are lost further down.
        const auto wasSounding = voice.active && voice.ampEnvelope.isActive();
        const auto startPitch = voice.frequency.getCurrentValue();
        // A positive frequency from the caller wins; otherwise the note takes equal temperament
        // around note 69 at 440 Hz, so note 81 gives 880 Hz.
        const auto targetPitch = frequency > 0.0 ? frequency : 440.0 * std::pow (2.0, (note - 69) / 12.0);

        voice.velocity = velocity;
        voice.active = true;
        voice.gate = true;
        voice.note = note;
        voice.channel = channel;
        // The note begins at its bend with no ramp towards it, and a note on channel 0 begins
        // unbent whatever bend is passed.
        voice.noteBend = voice.noteBendTarget = channel != 0 && bendSemitones != 0.0 ? std::pow (2.0, bendSemitones / 12.0) : 1.0;
        voice.noteBendCountdown = 0;
        // Real values lie in 0..1, so -1 marks expression that this note has not received.
        voice.expressionPressure = voice.expressionSlide = -1.0f;
        // The count starts at 1, which leaves 0 for voices not played since the last reset.
        voice.startOrder = ++voiceStartCounter;
        lanes.velocity[(size_t) index] = velocity;
        resetVoice (index);
        voice.ampEnvelope.reset();
        voice.filterEnvelope.reset();

        const auto glide = (double) voice.glideSeconds;
        // Resetting the ramp length also moves the smoother on to its old target, so a glide has
        // to restore the saved pitch before it sets the new one. A glide of 0.1 s at 48 kHz is
        // 4800 steps, and the multiplicative smoother makes each the same ratio, hence the same
        // musical interval.
        voice.frequency.reset ((int) std::floor (juce::jmax (glide, 0.0) * sampleRate));

        if (wasSounding && glide > 0.0)
        {
            voice.frequency.setCurrentAndTargetValue (startPitch);
            voice.frequency.setTargetValue (targetPitch);
        }
        else
        {
            voice.frequency.setCurrentAndTargetValue (targetPitch);
        }

        modulation.startVoice (voiceModulation[(size_t) index], voice.startOrder);
        voice.ampEnvelope.noteOn();
        voice.filterEnvelope.noteOn();
    }

    void VoiceBank::releaseNote (int note, int channel) noexcept
    {
        // The loop does not stop at the first match, because with channel 0 the same note may be
        // held by voices on several channels. A released voice stays active and sounds until its
        // amplitude envelope ends.
        for (auto& voice : voices)
        {
            if (voice.active && voice.gate && voice.note == note && (channel == 0 || voice.channel == channel))
            {
                voice.gate = false;
                voice.ampEnvelope.noteOff();
                voice.filterEnvelope.noteOff();
            }
        }
    }

    void VoiceBank::allNotesOff (bool immediate) noexcept
    {
        // An immediate stop leaves no tail at all: without resetting the DC blocker,
        // ringOutDcBlocker would go on sounding its decay after the voices are gone.
        if (immediate)
        {
            silentBefore = true;
            dcBlocker.reset();
        }

        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[(size_t) v];
            voice.gate = false;

            if (immediate)
            {
                voice.ampEnvelope.reset();
                voice.filterEnvelope.reset();
                resetVoice (v);
                voice.active = false;
                voice.note = -1;
            }
            else if (voice.active)
            {
                voice.ampEnvelope.noteOff();
                voice.filterEnvelope.noteOff();
            }
        }
    }

    //==============================================================================
    VoiceBank::ModulatedLevels VoiceBank::levelsFor (const ModulationOffsets& offsets) const noexcept
    {
        // What the matrix leaves alone is the block's.
        const auto& k = kernelSettings;
        // The values follow the order of the fields in ModulatedLevels. Starting from the kernel's
        // constants means that a level which the matrix does not reach keeps exactly the value an
        // unmodulated run uses.
        ModulatedLevels levels { k.mix, k.oscLevel, k.subLevel, k.driveGain, k.inverseDriveSaturation, k.filterDrive, k.filterGain, 1.0f };

        if (modulation.modulates (ModDestination::oscMix))
            levels.mix = std::clamp (settings.oscMix + offsets.oscMix, 0.0f, 1.0f);

        // The sum is clamped before the levels are derived: a sub of 0.4 with an offset of 0.8
        // counts as 1 and gives levels of 0.75 and 0.5.
        if (modulation.modulates (ModDestination::sub))
        {
            const auto sub = std::clamp (settings.sub + offsets.sub, 0.0f, 1.0f);
            levels.oscLevel = 1.0f - 0.25f * sub;
            levels.subLevel = sub * 0.5f;
        }

        if (modulation.modulates (ModDestination::drive))
        {
            // The offset is added in decibels. The kernel settings below are only a scratch
            // object, so that setFilterDrive stays the one place that holds the drive formula.
            const auto drive = std::clamp (settings.driveDecibels + offsets.drive, 0.0f, 24.0f);
            VoiceKernelSettings filter;
            setFilterDrive (filter, voiceFilterDrive (drive));
            levels.driveGain = juce::Decibels::decibelsToGain (drive);
            levels.driveSaturation = std::tanh (levels.driveGain);
            levels.filterDrive = filter.filterDrive;
            levels.filterGain = filter.filterGain;
        }

        // An offset of -1 or lower silences the voice and 0.5 gives 1.5 times its level; there is
        // no upper limit here.
        levels.amplitude = std::max (0.0f, 1.0f + offsets.amp);
        return levels;
    }

    void VoiceBank::holdLevels (int lane) noexcept
    {
        // When the levels are modulated, the kernel is given ramps for the whole bank, so a silent
        // lane needs defined values too. It gets the block's constants with a step of 0.
        const auto l = (size_t) lane;
        const auto& k = kernelSettings;
        auto& r = levelRamps;

        for (auto [ramp, value] : { std::pair { &r.mix, k.mix }, { &r.oscLevel, k.oscLevel }, { &r.subLevel, k.subLevel },
                                    { &r.driveGain, k.driveGain }, { &r.driveSaturation, k.inverseDriveSaturation },
                                    { &r.filterDrive, k.filterDrive }, { &r.filterGain, k.filterGain }, { &r.amplitude, 1.0f } })
        {
            ramp->start[l] = value;
            ramp->step[l] = 0.0f;
        }
    }

    void VoiceBank::rampLevels (int lane, bool fresh, const ModulationOffsets& to, int numSamples) noexcept
    {
        // Sample j of the run takes start + step × (j + 1): the run's last lands on `to`,
        // from where the last run ended (a new note starts where it is).
        const auto l = (size_t) lane;
        // A mix going from 0.2 to 0.6 over four samples has a step of 0.1 and takes 0.3, 0.4, 0.5
        // and 0.6. The end is stored in lastLevels before the ramps are set, hence the copy of the
        // old levels in `a`.
        const auto b = levelsFor (to);
        const auto a = fresh ? b : lastLevels[l];
        lastLevels[l] = b;
        const auto perSample = 1.0f / (float) numSamples;
        auto& r = levelRamps;
        const auto set = [l, perSample] (LaneLevelRamps::Ramp& ramp, float start, float end)
        {
            ramp.start[l] = start;
            ramp.step[l] = (end - start) * perSample;
        };

        set (r.mix, a.mix, b.mix);
        set (r.oscLevel, a.oscLevel, b.oscLevel);
        set (r.subLevel, a.subLevel, b.subLevel);
        set (r.amplitude, a.amplitude, b.amplitude);

        // renderPiece sets this flag before any lane gets here. While the matrix leaves the drive
        // alone, its four ramps are not updated.
        if (r.drive)
        {
            set (r.driveGain, a.driveGain, b.driveGain);
            set (r.driveSaturation, a.driveSaturation, b.driveSaturation);
            set (r.filterDrive, a.filterDrive, b.filterDrive);
            set (r.filterGain, a.filterGain, b.filterGain);
        }
    }

    //==============================================================================
    float VoiceBank::polyBlep (float t, float dt) noexcept
    {
        // A parabola that rounds off a jump over one sample either side of the wrap. With dt = 0.1
        // it gives -0.25 at t = 0.05 and +0.25 at t = 0.95, and 0 between the two zones. A dt of 0
        // fails both tests for a phase in [0, 1), so neither division is reached.
        if (t < dt)
        {
            const auto u = t / dt;
            return 2.0f * u - u * u - 1.0f;
        }

        if (t > 1.0f - dt)
        {
            const auto u = (t - 1.0f) / dt;
            return u * u + 2.0f * u + 1.0f;
        }

        return 0.0f;
    }

    float VoiceBank::oscillatorIncrement (double frequency) const noexcept
    {
        const auto dt = frequency / sampleRate;
        // The cap stands just under half the sample rate, 23520 Hz at 48 kHz. It also keeps
        // polyBlep's two zones from overlapping.
        return (float) (dt < 0.0 ? 0.0 : juce::jmin (dt, 0.49));
    }

    float VoiceBank::renderOscillator (double& phase, int wave, double frequency) const noexcept
    {
        // The phase stays in [0, 1) and dt is at most 0.49, so one subtraction wraps it.
        const auto dt = oscillatorIncrement (frequency);
        phase += (double) dt;

        if (phase >= 1.0)
            phase -= 1.0;

        const auto t = (float) phase;

        // Wave 1 is a square, 2 a triangle, 3 and above a sine, and anything else a saw.
        switch (wave)
        {
            case squareWave:
            {
                // The square falls half a cycle after it rises. t2 is the phase shifted so that
                // the falling edge sits at its wrap, where a second polyBlep with the opposite
                // sign rounds it.
                auto t2 = t + 0.5f;

                if (t2 >= 1.0f)
                    t2 -= 1.0f;

                return (t < 0.5f ? 1.0f : -1.0f) + polyBlep (t, dt) - polyBlep (t2, dt);
            }
            case 2:
                return 1.0f - 4.0f * std::abs (t - 0.5f);
            default:
                break;
        }

        if (wave >= 3)
            return std::sin (juce::MathConstants<float>::twoPi * t);

        // The plain saw drops from +1 to -1 at the wrap. polyBlep tends to +1 just before it and
        // -1 just after, so subtracting it brings both sides to 0 there.
        return 2.0f * t - 1.0f - polyBlep (t, dt);
    }

    double VoiceBank::sampleIncrement (const SampleData* sample, double frequency) const noexcept
    {
        if (sample == nullptr)
            return 0.0;

        // The ratio is relative to middle C, the pitch at which a sample plays at its own speed. A
        // 44.1 kHz sample at 48 kHz, played an octave higher, moves 0.91875 × 2 = 1.8375 frames
        // per output sample.
        const auto ratio = juce::jlimit (0.01, 64.0, frequency / middleC);
        return (sample->sampleRate / sampleRate) * ratio;
    }

    float VoiceBank::advanceSampleOscillator (double& position, const SampleData* sample, double increment) noexcept
    {
        // Without a playable sample the result is silence and the position does not move.
        // Otherwise only the first channel is read.
        if (sample == nullptr || sample->sampleRate <= 0.0 || sample->buffer.getNumChannels() < 1)
            return 0.0f;

        return readSampleFrame (position, sample->buffer.getReadPointer (0), sample->buffer.getNumSamples(), increment);
    }

    float VoiceBank::renderSampleOscillator (double& position, const SampleData* sample, double frequency) const noexcept
    {
        return advanceSampleOscillator (position, sample, sampleIncrement (sample, frequency));
    }

    //==============================================================================
    bool VoiceBank::process (float* const* channels, int numChannels, int startSample, int numSamples,
                             const SampleData* sample) noexcept
    {
        // The result says whether anything was added to the channels. Audio is added to what they
        // hold, so clearing them is up to the caller.
        if (numSamples < 1)
            return false;

        int activeCount = 0;

        for (const auto& voice : voices)
            if (voice.active)
                ++activeCount;

        if (activeCount == 0)
        {
            // Nothing to glide: the bend is where it is going.
            bendRatio = bendTarget;
            bendCountdown = 0;
            silentBefore = true;
            // The matrix keeps its time through silence, so its free-running LFOs do not stand
            // still between notes.
            modulation.advance (numSamples);
            return ringOutDcBlocker (channels, numChannels, startSample, numSamples);
        }

        // Rendering may move the lanes' resonance targets, so the next setParameters has to run in
        // full even with equal settings.
        lanesOnBaseTargets = false;

        // Normalised, the voices are summed at 1/√(the number sounding when the run starts);
        // the gain glides there from where it was, or starts there after silence.
        const auto target = (settings.fixedMix ? fixedMixGain : 1.0f / std::sqrt ((float) activeCount)) * outputGain;
        mixGain.target = target;

        if (silentBefore)
            mixGain.jumpTo (target);

        // A voice whose envelope has ended is let go before its next sample.
        for (int v = 0; v < numVoices; ++v)
            if (voices[(size_t) v].active && ! voices[(size_t) v].ampEnvelope.isActive())
                deactivate (v);

        for (int done = 0; done < numSamples;)
        {
            // With the matrix active a piece is at most modulationRun samples, because the matrix
            // is evaluated once per piece and its values are held or ramped in between.
            const auto length = juce::jmin (capacity, numSamples - done, modulation.isActive() ? modulationRun : capacity);
            // The last argument counts the samples left from the start of this piece, which tells
            // renderPiece whether a voice that ends here has a next sample in this block.
            renderPiece (length, sample, numSamples - done);
            dcBlocker.process (mixRow.data(), length);

            if (mixGain.isSettled())
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    juce::FloatVectorOperations::addWithMultiply (channels[channel] + startSample + done, mixRow.data(), target, length);
            }
            else
            {
                // The gain is applied to the mono row before it goes out to the channels. Calling
                // next() inside the channel loop would advance the smoother once per channel and
                // give each a different gain.
                for (int i = 0; i < length; ++i)
                    mixRow[(size_t) i] *= mixGain.next();

                for (int channel = 0; channel < numChannels; ++channel)
                    juce::FloatVectorOperations::add (channels[channel] + startSample + done, mixRow.data(), length);
            }

            done += length;
        }

        // Voices that reached the end of their envelope in this block count as silent, although
        // they may still be marked active, so a note in the next block can start at its full gain.
        silentBefore = true;

        for (const auto& voice : voices)
            silentBefore = silentBefore && ! (voice.active && voice.ampEnvelope.isActive());

        return true;
    }

    bool VoiceBank::ringOutDcBlocker (float* const* channels, int numChannels, int startSample, int numSamples) noexcept
    {
        // Far below anything audible the tail stops, and the blocker rests at zero.
        constexpr float restingLevel = 1.0e-7f;

        // Both values rest at exactly 0 only after a reset or before any signal, so this is the
        // test for a finished tail. Returning false tells the caller that nothing was added.
        if (dcBlocker.input == 0.0f && dcBlocker.output == 0.0f)
            return false;

        for (int done = 0; done < numSamples;)
        {
            const auto length = juce::jmin (capacity, numSamples - done);
            // Zeros are fed in so that the blocker decays from its stored state. From a level of 1
            // at its 5 Hz corner, that takes about half a second to reach the resting level.
            std::fill (mixRow.begin(), mixRow.begin() + length, 0.0f);
            dcBlocker.process (mixRow.data(), length);

            // The gain stays at whatever value it had when the last voice ended, so the tail joins
            // the sound before it without a step.
            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::addWithMultiply (channels[channel] + startSample + done, mixRow.data(), mixGain.gain, length);

            done += length;

            if (std::abs (dcBlocker.output) < restingLevel)
            {
                dcBlocker.reset();
                break;
            }
        }

        return true;
    }

    void VoiceBank::renderPiece (int numSamples, const SampleData* sample, int samplesLeftInRun) noexcept
    {
        // Precondition: numSamples is between 1 and the capacity. The code below divides by it and
        // reads row numSamples - 1.
        const auto wave1 = kernelSettings.wave1;
        const auto wave2 = kernelSettings.wave2;
        bool anyGlide = false;

        // The matrix at the end of this run: the free LFOs move on first, then each voice.
        const auto modulated = modulation.isActive();
        const auto cutoffModulated = modulated && (modulation.modulates (ModDestination::cutoff)
                                                   || modulation.modulates (ModDestination::filterEnvAmount));
        const auto resonanceModulated = modulated && modulation.modulates (ModDestination::resonance);
        const auto levelsModulated = modulated && (modulation.modulates (ModDestination::oscMix) || modulation.modulates (ModDestination::sub)
                                                   || modulation.modulates (ModDestination::drive) || modulation.modulates (ModDestination::amp));

        const auto pitchModulated = modulated && (modulation.modulates (ModDestination::pitch) || modulation.modulates (ModDestination::osc1Pitch)
                                                  || modulation.modulates (ModDestination::osc2Pitch));

        if (modulated)
            modulation.advance (numSamples);

        levelRamps.drive = levelsModulated && modulation.modulates (ModDestination::drive);

        // The range is in semitones relative to the base cutoff, so that a modulation offset can
        // be clamped directly: for 1000 Hz it runs from about -55.7 to +43.0. It is kept until the
        // base cutoff changes, to save the logarithms.
        if (cutoffModulated && settings.cutoffHz != cutoffShiftRangeFor)
        {
            // The cutoff's offsets, in semitones, that keep it within its range.
            const auto cutoff = juce::jmax (settings.cutoffHz, 1.0f);
            cutoffShiftRange = { 12.0f * std::log2 (40.0f / cutoff), 12.0f * std::log2 (12000.0f / cutoff) };
            cutoffShiftRangeFor = settings.cutoffHz;
        }

        bool noteBendMoves = false;

        for (const auto& voice : voices)
        {
            anyGlide = anyGlide || (voice.active && voice.frequency.isSmoothing());
            noteBendMoves = noteBendMoves || (voice.active && voice.noteBendCountdown > 0);
        }

        // A moving bend gives every voice a pitch row, as a glide does; a held one scales the
        // pitches it holds.
        const auto bendMoves = bendCountdown > 0;

        // The bank's bend advances here once per sample and is stored for the voices to share.
        // Stepping it in the voice loop would move it once per voice. The last step assigns the
        // target itself, so rounding in the additions does not leave it slightly off pitch.
        if (bendMoves)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                if (bendCountdown > 0)
                    bendRatio = --bendCountdown == 0 ? bendTarget : bendRatio + bendStep;

                bendRow[(size_t) i] = bendRatio;
            }
        }

        // While every envelope holds (a sounding voice in its sustain, a silent one at 0),
        // the lanes take one value each instead of a row per sample.
        bool envelopesHold = true;

        // One moving envelope is enough to switch the whole bank to rows, since the kernel takes
        // either rows or held values for all the lanes together.
        for (const auto& voice : voices)
            envelopesHold = envelopesHold && (! voice.active || (voice.ampEnvelope.isHolding() && voice.filterEnvelope.isHolding()));

        const auto playable = sample != nullptr && sample->sampleRate > 0.0 && sample->buffer.getNumChannels() > 0;
        kernelSettings.sampleFrames = playable ? sample->buffer.getReadPointer (0) : nullptr;
        kernelSettings.sampleLength = playable ? sample->buffer.getNumSamples() : 0;

        VoiceKernelRows rows;
        rows.amplitude = envelopesHold ? nullptr : amplitudeRows.data();
        rows.filterEnvelope = envelopesHold ? nullptr : filterEnvelopeRows.data();

        // Only a glide or a bend moves the pitch within a run; otherwise every lane holds its steps.
        const auto needsPitchRows = anyGlide || bendMoves || noteBendMoves;

        if (needsPitchRows)
        {
            rows.dt1 = dt1Rows.data();
            rows.dt2 = dt2Rows.data();
            rows.dtSub = dtSubRows.data();
            rows.sample1Step = wave1 == sampleWave ? sample1StepRows.data() : nullptr;
            rows.sample2Step = wave2 == sampleWave ? sample2StepRows.data() : nullptr;
        }

        // This remembers who was rendered. The active flag cannot serve for that after the loop,
        // as a voice that ends in this piece may be deactivated inside it.
        std::array<bool, numVoices> rendered {};

        for (int v = 0; v < numVoices; ++v)
        {
            const auto l = (size_t) v;
            auto& voice = voices[l];
            auto* amplitude = amplitudeRows.data() + l;
            auto* filterEnvelope = filterEnvelopeRows.data() + l;

            if (! voice.active)
            {
                if (levelsModulated)
                    holdLevels (v);

                // Silent lanes hold their cutoff: the envelope they see never moves.
                lanes.heldAmplitude[l] = lanes.heldFilterEnvelope[l] = 0.0f;
                lanes.lastFilterEnvelope[l] = 0.0f;
                lanes.sample1Step[l] = lanes.sample2Step[l] = 0.0;

                // Its rows need zeros, which they mostly still hold from the last run.
                if (! envelopesHold)
                {
                    // Only the rows beyond those known to be zero are written: with a count of 64
                    // and a run of 256, rows 64 to 255. The count returns to 0 as soon as the
                    // lane's voice sounds with envelope rows.
                    for (int i = zeroEnvelopeRows[l]; i < numSamples; ++i)
                    {
                        amplitude[(size_t) i * numVoices] = 0.0f;
                        filterEnvelope[(size_t) i * numVoices] = 0.0f;
                    }

                    zeroEnvelopeRows[l] = std::max (zeroEnvelopeRows[l], numSamples);
                }

                continue;
            }

            // Base cutoff or envelope amount may have changed between runs while the envelope
            // stood still, so the first sample must not pass for an unchanged one.
            lanes.lastFilterEnvelope[l] = nan;
            rendered[l] = true;
            int end = -1, steps = numSamples;

            if (envelopesHold)
            {
                lanes.heldAmplitude[l] = voice.ampEnvelope.getHeldLevel();
                lanes.heldFilterEnvelope[l] = voice.filterEnvelope.getHeldLevel();

                // A voice whose envelope has already come to its end is let go before the
                // run; here the level simply holds.
            }
            else
            {
                // The envelopes step only while the voice sounds; after its last sample the
                // filter envelope holds, as a released voice's filter no longer moves.
                zeroEnvelopeRows[l] = 0;
                // `end` is the index of the last sample the amplitude envelope sounds for, or -1
                // if it lasts beyond the run. An envelope that ends at index 9 gives 10 steps, so
                // row steps - 1 below always exists.
                end = voice.ampEnvelope.render (amplitude, numVoices, numSamples);
                steps = end >= 0 ? end + 1 : numSamples;
                voice.filterEnvelope.render (filterEnvelope, numVoices, steps);

                for (int i = steps; i < numSamples; ++i)
                    filterEnvelope[(size_t) i * numVoices] = filterEnvelope[(size_t) (steps - 1) * numVoices];
            }

            // What the matrix does to this voice over the run: its pitches hold through the run,
            // its filter envelope carries the cutoff's offset, its levels ramp.
            double ratio1 = 1.0, ratio2 = 1.0, ratioSub = 1.0;

            if (modulated)
            {
                // The sources are read at the run's last sample, because the matrix is evaluated
                // for the end of the run. This has to come before the cutoff step below, which
                // overwrites the filter envelope rows with semitones.
                const auto last = (size_t) (numSamples - 1) * numVoices;
                VoiceSources sources;
                sources.velocity = voice.velocity;
                sources.note = voice.note;
                sources.channel = voice.channel;
                sources.pressure = voice.expressionPressure;
                sources.slide = voice.expressionSlide;
                sources.ampEnvelope = envelopesHold ? lanes.heldAmplitude[l] : amplitude[last];
                sources.filterEnvelope = envelopesHold ? lanes.heldFilterEnvelope[l] : filterEnvelope[last];

                auto& state = voiceModulation[l];
                // The flag is copied before it is cleared, since rampLevels further down still
                // needs to know that this is the note's first run.
                const auto fresh = state.fresh;
                const auto after = modulation.evaluate (state, sources, numSamples);
                state.fresh = false;

                if (pitchModulated)
                {
                    // An oscillator's offset is clamped together with its own tuning, and the
                    // tuning is then taken off again because tuneRatio1 and tuneRatio2 already
                    // contain it. A tune of 20 with an offset of 10 stops at 24, which leaves 4
                    // semitones for the ratio. The sub follows the common pitch offset only.
                    const auto all = std::clamp ((double) after.pitch, -48.0, 48.0);
                    const auto tune1 = std::clamp ((double) (settings.osc1Tune + after.osc1Pitch), -24.0, 24.0) - settings.osc1Tune;
                    const auto tune2 = std::clamp ((double) (settings.osc2Tune + after.osc2Pitch), -24.0, 24.0) - settings.osc2Tune;
                    ratioSub = all == 0.0 ? 1.0 : (double) std::exp2 ((float) (all / 12.0));
                    ratio1 = tune1 == 0.0 ? ratioSub : (double) std::exp2 ((float) ((all + tune1) / 12.0));
                    ratio2 = tune2 == 0.0 ? ratioSub : (double) std::exp2 ((float) ((all + tune2) / 12.0));
                }

                if (cutoffModulated)
                {
                    // The kernel then reads the filter envelope rows as semitones of cutoff.
                    const auto shift = std::clamp (after.cutoff, cutoffShiftRange.getStart(), cutoffShiftRange.getEnd());
                    const auto amount = std::clamp (settings.filterEnvAmount + after.filterEnvAmount, -72.0f, 72.0f);

                    if (envelopesHold)
                        lanes.heldFilterEnvelope[l] = lanes.heldFilterEnvelope[l] * amount + shift;
                    else
                        for (int i = 0; i < numSamples; ++i)
                            filterEnvelope[(size_t) i * numVoices] = filterEnvelope[(size_t) i * numVoices] * amount + shift;
                }

                if (resonanceModulated)
                {
                    // The lane is written directly instead of through setResonanceTarget, because
                    // this ramp must arrive at the end of the run and not after the usual
                    // smoothing time.
                    const auto target = 0.1f + filterResonance (settings.resonance + after.resonance) * (1.0f - 0.1f);
                    lanes.resonanceTarget[l] = target;
                    lanes.resonanceStep[l] = (target - lanes.resonance[l]) / (float) numSamples;
                    lanes.resonanceCountdown[l] = (float) numSamples;
                }

                if (levelsModulated)
                    rampLevels (v, fresh, after, numSamples);
            }

            if (! needsPitchRows)
            {
                // One value serves the whole run because no active voice is gliding and no bend is
                // moving in this branch. The smoother then returns its target without having steps
                // to count.
                const auto pitch = voice.frequency.getNextValue() * bendRatio * voice.noteBend;
                lanes.dt1[l] = oscillatorIncrement (pitch * tuneRatio1 * ratio1);
                lanes.dt2[l] = oscillatorIncrement (pitch * tuneRatio2 * ratio2);
                lanes.dtSub[l] = oscillatorIncrement (pitch * 0.5 * ratioSub);
                lanes.sample1Step[l] = wave1 == sampleWave ? sampleIncrement (sample, pitch * tuneRatio1 * ratio1) : 0.0;
                lanes.sample2Step[l] = wave2 == sampleWave ? sampleIncrement (sample, pitch * tuneRatio2 * ratio2) : 0.0;
            }
            else
            {
                // The lane's pitch rows are about to hold real values, so none of them may be
                // taken for zero any longer.
                zeroPitchRows[l] = 0;

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto row = (size_t) i * numVoices + l;

                    // After the voice's last sample its steps are 0, and the glide and the note's
                    // bend stop with it.
                    if (i >= steps)
                    {
                        dt1Rows[row] = dt2Rows[row] = dtSubRows[row] = 0.0f;
                        sample1StepRows[row] = sample2StepRows[row] = 0.0;
                        continue;
                    }

                    if (voice.noteBendCountdown > 0)
                        voice.noteBend = --voice.noteBendCountdown == 0 ? voice.noteBendTarget : voice.noteBend + voice.noteBendStep;

                    // The glide, the bank's bend and the note's bend multiply. Tuning and
                    // modulation come in separately for each oscillator, and the sub runs an
                    // octave below the untuned pitch.
                    const auto pitch = voice.frequency.getNextValue() * (bendMoves ? bendRow[(size_t) i] : bendRatio) * voice.noteBend;
                    const auto f1 = pitch * tuneRatio1 * ratio1;
                    const auto f2 = pitch * tuneRatio2 * ratio2;

                    dt1Rows[row] = oscillatorIncrement (f1);
                    dt2Rows[row] = oscillatorIncrement (f2);
                    dtSubRows[row] = oscillatorIncrement (pitch * 0.5 * ratioSub);

                    if (wave1 == sampleWave)
                        sample1StepRows[row] = sampleIncrement (sample, f1);

                    if (wave2 == sampleWave)
                        sample2StepRows[row] = sampleIncrement (sample, f2);
                }

                lanes.dt1[l] = dt1Rows[(size_t) (numSamples - 1) * numVoices + l];
                lanes.dt2[l] = dt2Rows[(size_t) (numSamples - 1) * numVoices + l];
                lanes.dtSub[l] = dtSubRows[(size_t) (numSamples - 1) * numVoices + l];
            }

            // Let go at once when the next sample is still in this run; otherwise the next
            // run lets it go before its first sample.
            if (end >= 0 && end + 1 < samplesLeftInRun)
                deactivate (v);
        }

        // Lanes without a sounding voice still need rows when the others have them.
        if (needsPitchRows)
        {
            // A lane that was not rendered may hold steps from an earlier note, so its rows are
            // zeroed as far as this run reaches, again skipping those already known to be zero.
            for (int v = 0; v < numVoices; ++v)
            {
                if (rendered[(size_t) v])
                    continue;

                for (int i = zeroPitchRows[(size_t) v]; i < numSamples; ++i)
                {
                    const auto row = (size_t) i * numVoices + (size_t) v;
                    dt1Rows[row] = dt2Rows[row] = dtSubRows[row] = 0.0f;
                    sample1StepRows[row] = sample2StepRows[row] = 0.0;
                }

                zeroPitchRows[(size_t) v] = std::max (zeroPitchRows[(size_t) v], numSamples);
            }
        }

        // The changes for this run go into a copy, so that kernelSettings keeps the block's values
        // for the next run and for levelsFor.
        auto kernel = kernelSettings;

        if (cutoffModulated)
            kernel.envelopeSemitones = 1.0f;

        if (levelsModulated)
            kernel.ramps = &levelRamps;

        if (fadeRemaining <= 0)
        {
            renderVoiceLanes (lanes, kernel, rows, mixRow.data(), numSamples);
            return;
        }

        // The old quality from where the lanes are now, with its own filter and ring.
        syncFadeLanes();

        // Both qualities are rendered from the same rows and differ only in this flag, their
        // filter state and their rings.
        auto oldSettings = kernel;
        oldSettings.highQuality = ! kernel.highQuality;
        renderVoiceLanes (fadeLanes, oldSettings, rows, fadeMixRow.data(), numSamples);
        renderVoiceLanes (lanes, kernel, rows, mixRow.data(), numSamples);

        // The weights add up to 1 and move linearly: with a length of 480 the old quality starts
        // at 480/480 and ends at 1/480. If the fade ends inside the piece the loop stops, and the
        // remaining samples are the new quality alone.
        for (int i = 0; i < numSamples && fadeRemaining > 0; ++i, --fadeRemaining)
        {
            const auto old = (float) fadeRemaining / (float) fadeLength;
            mixRow[(size_t) i] = mixRow[(size_t) i] * (1.0f - old) + fadeMixRow[(size_t) i] * old;
        }
    }
}

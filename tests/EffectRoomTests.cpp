// The send effects and the master stage alone, against the framework's own processors
// driven exactly as the processor drove them before these rooms existed.
#include "engine/MasterStage.h"
#include "engine/SendEffects.h"
#include "engine/FilterSettings.h"
#include "engine/VoiceKernel.h"
#include "engine/EffectLanes.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>
#include <algorithm>
#include <iostream>
#include <array>
#include <random>

using namespace tarnwick;

namespace
{
    // The reference send stage: the framework's reverb, delay line and chorus.
    struct FrameworkSends
    {
        juce::dsp::Reverb reverb;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine { 0 };
        juce::dsp::Chorus<float> chorus;
        juce::AudioBuffer<float> reverbSendBuffer, delaySendBuffer, chorusSendBuffer;
        double currentSampleRate = 44100.0;
        // Both limits come from prepare. A block may be longer or wider than they say: the chorus
        // then runs in pieces of preparedBlockSize, and the echoes and chorus cover just the first
        // outputChannels channels.
        int preparedBlockSize = 0, outputChannels = 0;
        // Length of the current run of exactly silent reverb input, in samples. Any block with
        // sound in its reverb send puts it back to 0.
        std::int64_t reverbSilentSamples = 0;

        void prepare (double sampleRate, int maximumBlockSize, int numChannels)
        {
            currentSampleRate = sampleRate;
            preparedBlockSize = maximumBlockSize;
            outputChannels = numChannels;
            const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) juce::jmax (1, numChannels) };
            reverb.prepare (spec);
            reverb.reset();
            reverbSilentSamples = 0;
            // Two seconds of line leave room for the longest read, which process caps at 1.95 s.
            // At 48 kHz that is 96000 samples of line against a cap of 93600.
            delayLine.setMaximumDelayInSamples ((int) std::lround (2.0 * sampleRate));
            delayLine.prepare (spec);
            delayLine.reset();
            chorus.prepare (spec);
            chorus.reset();

            for (auto* sendBuffer : { &reverbSendBuffer, &delaySendBuffer, &chorusSendBuffer })
                sendBuffer->setSize (numChannels, maximumBlockSize);
        }

        // Makes a scaled copy of the source and leaves the source alone. The last argument of
        // setSize keeps the allocation when a block is smaller than an earlier one; old content
        // need not be kept, because every channel is overwritten straight after.
        static void fillSend (juce::AudioBuffer<float>& send, const juce::AudioBuffer<float>& source, float level)
        {
            send.setSize (source.getNumChannels(), source.getNumSamples(), false, false, true);

            for (int channel = 0; channel < source.getNumChannels(); ++channel)
                send.copyFrom (channel, 0, source, channel, 0, source.getNumSamples());

            send.applyGain (level);
        }

        // Works in place on the dry signal. All three sends are copied from the input before
        // anything is added to it, so the effects run side by side and none hears another. Their
        // wet returns are then summed onto the dry signal, and the sum is saturated.
        void process (juce::AudioBuffer<float>& buffer, const SendSettings& s)
        {
            const auto numChannels = buffer.getNumChannels();
            const auto numSamples = buffer.getNumSamples();
            fillSend (reverbSendBuffer, buffer, s.reverbSend);
            fillSend (delaySendBuffer, buffer, s.delaySend);
            fillSend (chorusSendBuffer, buffer, s.chorusSend);

            {
                const auto time = juce::jlimit (0.5f, 20.0f, s.reverbSeconds);
                juce::Reverb::Parameters settings;
                // Maps the clamped time to a room size along a square root, so short times get the
                // finer control. 0.5 s gives 0.35, 5.375 s gives 0.35 + 0.64 * 0.5 = 0.67, and 20
                // s gives 0.99, which keeps the size below 1.
                settings.roomSize = 0.35f + 0.64f * std::sqrt ((time - 0.5f) / 19.5f);
                settings.damping = s.reverbDamping;
                settings.wetLevel = 1.0f;
                settings.dryLevel = 0.0f;
                settings.width = 1.0f;
                settings.freezeMode = 0.0f;
                reverb.setParameters (settings);
                // Has to be measured here, because the reverb overwrites its send buffer in place.
                // The test is for exact zero, so a send level of 0 counts as silence even while
                // the voices sound.
                const auto inputIsSilent = reverbSendBuffer.getMagnitude (0, numSamples) == 0.0f;

                // The framework's reverb takes one or two channels. A wider block skips it, and
                // its send copy goes on to the gain and the sum unreverberated.
                if (numChannels <= 2)
                {
                    juce::dsp::AudioBlock<float> block (reverbSendBuffer);
                    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
                }

                reverbSendBuffer.applyGain (0.72f);
                reverbSilentSamples = inputIsSilent ? reverbSilentSamples + numSamples : 0;

                // The silent run includes the current block. With a time of 3 s at 48 kHz the
                // threshold is 144000 samples, so in blocks of 512 it is first met on the 282nd
                // silent block (144384 samples).
                if ((double) reverbSilentSamples >= time * currentSampleRate)
                {
                    const auto peak = reverbSendBuffer.getMagnitude (0, numSamples);

                    // Cuts off a tail that has fallen below -80 dBFS, so that it ends in true
                    // zeros and does not fade on for ever. The current block still goes out as
                    // rendered; the reset takes effect from the next one. A peak of exactly 0
                    // needs no reset.
                    if (peak > 0.0f && peak < 1.0e-4f)
                        reverb.reset();
                }
            }

            {
                const auto feedback = s.delayFeedback;
                const auto left = (float) (currentSampleRate * 0.001 * s.delayMilliseconds);
                // The right echo is a third longer than the left. At 48 kHz, 375 ms gives 18000
                // samples on the left and 18000 * 1.333 = 23994 on the right. The cap, which only
                // matters for left times above about 1.46 s, keeps the read inside the two-second
                // line.
                const auto right = (float) juce::jmin ((double) left * 1.333, currentSampleRate * 1.95);
                // The line has storage for the prepared channels only. A stereo block on a mono
                // line therefore takes the one-channel path, and its second channel is cleared
                // further down.
                const auto lineChannels = juce::jmin (numChannels, outputChannels);

                if (lineChannels == 1)
                {
                    auto* x = delaySendBuffer.getWritePointer (0);

                    for (int i = 0; i < numSamples; ++i)
                    {
                        // The pop comes first because its result is part of what is pushed. Each
                        // sample needs exactly one pop and one push per channel: they advance the
                        // read and write positions separately, and an extra call of either would
                        // shift the delay.
                        const auto a = delayLine.popSample (0, left);
                        delayLine.pushSample (0, x[i] + a * feedback);
                        x[i] = a * 0.72f;
                    }
                }
                else if (lineChannels >= 2)
                {
                    auto* x0 = delaySendBuffer.getWritePointer (0);
                    auto* x1 = delaySendBuffer.getWritePointer (1);

                    for (int i = 0; i < numSamples; ++i)
                    {
                        // The delay goes along with each pop, since the line keeps one delay for
                        // all its channels while left and right need different ones.
                        const auto a = delayLine.popSample (0, left);
                        const auto b = delayLine.popSample (1, right);
                        // The feedback crosses over, so echoes alternate between the sides. With
                        // delays of 18000 and 23994 samples, a click on the left comes back left
                        // at 18000, right at 41994 and left again at 59994. Both pops must be done
                        // before either push, as each push uses the other side's echo.
                        delayLine.pushSample (0, x0[i] + b * feedback);
                        delayLine.pushSample (1, x1[i] + a * feedback);
                        x0[i] = a * 0.68f;
                        x1[i] = b * 0.68f;
                    }

                    // Channels from the third on echo by themselves: their feedback stays in the
                    // channel and they use the left delay time.
                    for (int channel = 2; channel < lineChannels; ++channel)
                    {
                        auto* x = delaySendBuffer.getWritePointer (channel);

                        for (int i = 0; i < numSamples; ++i)
                        {
                            const auto y = delayLine.popSample (channel, left);
                            delayLine.pushSample (channel, x[i] + y * feedback);
                            x[i] = y * 0.68f;
                        }
                    }
                }

                // Channels without a delay line still hold the plain copy made by fillSend.
                // Without this clear they would add their own dry sound to the output a second
                // time.
                for (int channel = juce::jmax (lineChannels, 0); channel < numChannels; ++channel)
                    delaySendBuffer.clear (channel, 0, numSamples);
            }

            {
                chorus.setRate (s.chorusRate);
                chorus.setDepth (s.chorusDepth);
                // In milliseconds: a depth of 0 gives 5 ms and a depth of 1 gives 23 ms, so the
                // centre moves out as the sweep widens. The mix of 1 set below returns wet sound
                // only, because the dry signal is already in the main buffer.
                chorus.setCentreDelay (s.chorusDepth * 18.0f + 5.0f);
                chorus.setFeedback (0.08f);
                chorus.setMix (1.0f);
                const auto chunk = juce::jmax (1, preparedBlockSize);
                const auto channels = juce::jmin (numChannels, outputChannels);

                // The chorus is prepared for blocks of at most preparedBlockSize, so longer ones
                // are split. 1000 samples prepared for 64 become fifteen pieces of 64 and one of
                // 40. Its state carries over from piece to piece, so the sweep runs on through the
                // joins.
                for (int start = 0; start < numSamples; start += chunk)
                {
                    const auto length = juce::jmin (chunk, numSamples - start);
                    juce::dsp::AudioBlock<float> block (chorusSendBuffer.getArrayOfWritePointers(), (size_t) channels,
                                                        (size_t) start, (size_t) length);
                    chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
                }

                chorusSendBuffer.applyGain (0.68f);
            }

            for (int channel = 0; channel < numChannels; ++channel)
            {
                buffer.addFrom (channel, 0, reverbSendBuffer, channel, 0, numSamples);
                buffer.addFrom (channel, 0, delaySendBuffer, channel, 0, numSamples);
                buffer.addFrom (channel, 0, chorusSendBuffer, channel, 0, numSamples);

                auto* samples = buffer.getWritePointer (channel);

                // Saturates after all three returns are in, so the whole sum is bounded to the
                // range -1 to 1 before the master stage sees it.
                for (int i = 0; i < numSamples; ++i)
                    samples[i] = std::tanh (samples[i]);
            }
        }
    };

    // The reference master stage: the framework's ladder filter, then tanh.
    struct FrameworkMaster
    {
        juce::dsp::LadderFilter<float> masterFilter;
        double currentSampleRate = 44100.0;

        void prepare (double sampleRate, int maximumBlockSize, int numChannels)
        {
            currentSampleRate = sampleRate;
            masterFilter.prepare ({ sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) juce::jmax (1, numChannels) });
            masterFilter.setMode (juce::dsp::LadderFilterMode::LPF24);
            masterFilter.setDrive (1.0f);
        }

        // Filters in place, then saturates. Cutoff and resonance are set once per block, and the
        // filter does its own smoothing from there, so the block sizes have to match on both sides
        // of a comparison.
        void process (juce::AudioBuffer<float>& buffer, const MasterSettings& s)
        {
            masterFilter.setCutoffFrequencyHz (clampCutoff ((double) s.cutoffHz, currentSampleRate));
            masterFilter.setResonance (filterResonance (s.resonance));
            // The filter holds state for the prepared channels only. Further channels bypass it
            // but still pass through the tanh below, which runs over the whole buffer.
            const auto filteredChannels = juce::jmin ((size_t) buffer.getNumChannels(), masterFilter.getNumChannels());
            juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), filteredChannels, (size_t) buffer.getNumSamples());
            masterFilter.process (juce::dsp::ProcessContextReplacing<float> (block));

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                auto* samples = buffer.getWritePointer (channel);

                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    samples[i] = std::tanh (samples[i]);
            }
        }
    };

    // Compares with exact zero and no threshold: a sample of 1e-30 makes it false, and so does a
    // NaN, while negative zero counts as silence. An empty buffer is silent.
    bool isAllZero (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (c, i) != 0.0f)
                    return false;

        return true;
    }

    // A voice-sum stand-in: stretches of sound (noise and a sine) and of silence.
    struct Script
    {
        struct Stretch
        {
            double seconds;
            float level;  // 0 for silence
        };

        std::vector<Stretch> stretches;

        double seconds() const
        {
            double total = 0.0;

            for (const auto& s : stretches)
                total += s.seconds;

            return total;
        }

        // Walks the stretches, taking each length off t until t falls inside one. In
        // soundSilenceSound, t = 15.2 becomes 14.2, then 0.2, which lies in the third stretch and
        // gives 0.8. A time exactly on a border belongs to the later stretch, and any time past
        // the end is silent.
        float levelAt (double t) const
        {
            for (const auto& s : stretches)
            {
                if (t < s.seconds)
                    return s.level;

                t -= s.seconds;
            }

            return 0.0f;
        }
    };

    SendSettings randomSends (juce::Random& random)
    {
        // Nine draws in a fixed order from a seeded generator, so a case gets the same settings on
        // each run. An added or moved draw changes all the settings after it. Feedback stays below
        // 0.92, which lets the echoes die away, and the reverb time covers the range that the
        // reference clamps to.
        SendSettings s;
        s.reverbSend = random.nextFloat();
        s.reverbSeconds = 0.5f + 19.5f * random.nextFloat();
        s.reverbDamping = random.nextFloat();
        s.delaySend = random.nextFloat();
        s.delayMilliseconds = 20.0f + 980.0f * random.nextFloat();
        s.delayFeedback = 0.92f * random.nextFloat();
        s.chorusSend = random.nextFloat();
        s.chorusRate = 0.05f + 7.95f * random.nextFloat();
        s.chorusDepth = random.nextFloat();
        return s;
    }

    MasterSettings randomMaster (juce::Random& random)
    {
        // Multiplying two draws leans the cutoff towards low frequencies, where the filter does
        // more: two draws of 0.5 give 40 + 4990 = 5030 Hz. Braces evaluate from left to right, so
        // the third draw is the resonance.
        return { 40.0f + 19960.0f * random.nextFloat() * random.nextFloat(), random.nextFloat() };
    }

    struct Comparison
    {
        // The largest absolute difference of any one sample; where names its channel and its
        // position counted from the start of the whole render.
        double worst = 0.0;
        int restingSendBlocks = 0, restingMasterBlocks = 0;
        std::string where;
    };

    struct Case
    {
        const char* name;
        double sampleRate;
        // The prepared sizes are kept apart from the sizes really rendered, so that a case can
        // send blocks longer or wider than the rooms were told to expect.
        int preparedBlock, preparedChannels, blockChannels;
        std::vector<int> blockSizes;  // used in turn
        int automateEveryBlocks;      // 0: default settings throughout
        Script script;
    };

    // Renders the case through the rooms and through the reference, block by block.
    Comparison compare (const Case& c, const std::function<void (int, SendSettings&, MasterSettings&)>& automate = {})
    {
        SendEffects sends;
        MasterStage master;
        FrameworkSends referenceSends;
        FrameworkMaster referenceMaster;
        sends.prepare (c.sampleRate, c.preparedBlock, c.preparedChannels);
        master.prepare (c.sampleRate, c.preparedBlock, c.preparedChannels);
        referenceSends.prepare (c.sampleRate, c.preparedBlock, c.preparedChannels);
        referenceMaster.prepare (c.sampleRate, c.preparedBlock, c.preparedChannels);

        juce::ScopedNoDenormals noDenormals;
        // Separate generators for sound and settings: drawing new settings does not change the
        // noise, so cases with the same script, rate and blocks hear the same input whether
        // automated or not.
        juce::Random random (42), settingsRandom (7);
        SendSettings sendSettings;
        MasterSettings masterSettings;
        Comparison result;
        const auto total = (int) (c.script.seconds() * c.sampleRate);
        int block = 0;

        for (int start = 0; start < total; ++block)
        {
            // The last block is cut short so that the render ends exactly at total.
            const auto n = juce::jmin (total - start, c.blockSizes[(size_t) block % c.blockSizes.size()]);

            // With an interval of 9 the first change comes at block 8 and the next at block 17;
            // with 1 every block gets new settings, the first included. The settings live outside
            // the loop, so they hold until the next change.
            if (c.automateEveryBlocks > 0 && block % c.automateEveryBlocks == c.automateEveryBlocks - 1)
            {
                sendSettings = randomSends (settingsRandom);
                masterSettings = randomMaster (settingsRandom);
            }

            // Runs after the random settings, so the callback has the last word. What it writes
            // also stays in force for later blocks.
            if (automate)
                automate (block, sendSettings, masterSettings);

            juce::AudioBuffer<float> input (c.blockChannels, n);

            for (int ch = 0; ch < c.blockChannels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    // Time is counted from the start of the render, not of the block, so the sine
                    // runs on smoothly however the blocks are cut.
                    const auto t = (start + i) / c.sampleRate;
                    const auto level = c.script.levelAt (t);
                    const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * ch) * t);
                    // Silence has to be exact zeros, since the rooms are told of it through
                    // isAllZero. At level 1 the noise reaches 0.3 and the sine 0.5, so the input
                    // stays within 0.8. Each channel has its own pitch (110, 165, 220 Hz), which
                    // makes a mix-up of channels show as a difference.
                    input.setSample (ch, i, level == 0.0f ? 0.0f : level * (0.6f * random.nextFloat() - 0.3f + 0.5f * (float) tone));
                }
            }

            // The copy must be taken before either side runs, because both work in place.
            juce::AudioBuffer<float> expected (input);
            referenceSends.process (expected, sendSettings);
            referenceMaster.process (expected, masterSettings);

            auto* const* channels = input.getArrayOfWritePointers();
            // Sends first, master second, as on the reference side. The result of the sends tells
            // the master whether its input is silent, so the master's chance to rest depends on
            // the sends resting.
            const auto sendsResting = sends.process (channels, c.blockChannels, n, sendSettings, isAllZero (input));
            const auto masterResting = master.process (channels, c.blockChannels, n, masterSettings, sendsResting);
            result.restingSendBlocks += sendsResting ? 1 : 0;
            result.restingMasterBlocks += masterResting ? 1 : 0;

            for (int ch = 0; ch < c.blockChannels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto difference = std::abs ((double) input.getSample (ch, i) - (double) expected.getSample (ch, i));

                    if (difference > result.worst)
                    {
                        result.worst = difference;
                        result.where = "channel " + std::to_string (ch) + ", sample " + std::to_string (start + i);
                    }

                    // A resting stage must leave exact zeros. The tolerance on the difference
                    // would let a faint leftover pass, so this is checked sample by sample.
                    if (masterResting && input.getSample (ch, i) != 0.0f)
                        ADD_FAILURE() << c.name << ": a resting stage let sound through";
                }
            }

            start += n;
        }

        return result;
    }

    // A second of sound, silence long enough for every default tail to end, sound again.
    const Script soundSilenceSound { { { 1.0, 1.0f }, { 14.0, 0.0f }, { 0.7, 0.8f }, { 1.5, 0.0f } } };
    const Script automatedSound { { { 2.5, 1.0f }, { 1.0, 0.0f }, { 1.5, 0.6f }, { 1.0, 0.0f } } };
}

TEST (EffectRooms, SoundLikeTheFrameworkProcessors)
{
    // The numbers after each name are sample rate, prepared block, prepared channels and channels
    // per block; then come the block sizes and the automation interval. Where the two channel
    // counts differ, the paths for channels without a line or filter of their own are compared as
    // well.
    const Case cases[] {
        { "stereo, 48 kHz, 512", 48000.0, 512, 2, 2, { 512 }, 0, soundSilenceSound },
        { "mono, 44.1 kHz, odd blocks", 44100.0, 300, 1, 1, { 300, 1, 77, 256, 13 }, 0, soundSilenceSound },
        { "stereo, 96 kHz, blocks larger than prepared", 96000.0, 64, 2, 2, { 1000, 64, 333 }, 0, soundSilenceSound },
        { "stereo, 22.05 kHz, automated", 22050.0, 128, 2, 2, { 128, 100 }, 9, automatedSound },
        { "stereo, 48 kHz, automated every block", 48000.0, 512, 2, 2, { 480, 512 }, 1, automatedSound },
        { "three channels on stereo lines", 48000.0, 256, 2, 3, { 256 }, 0, automatedSound },
        { "stereo block on mono lines", 48000.0, 256, 1, 2, { 256, 31 }, 0, automatedSound },
        { "three prepared channels", 44100.0, 512, 3, 3, { 512, 700 }, 5, automatedSound },
        { "stereo, 8 kHz: combs shorter than the reverb's chunk", 8000.0, 512, 2, 2, { 512, 300 }, 3, automatedSound },
    };

    double worst = 0.0;

    for (const auto& c : cases)
    {
        const auto result = compare (c);
        // The limit is -80 dBFS for the worst single sample, not an average, so one click is
        // enough to fail a case.
        EXPECT_LT (result.worst, 1.0e-4) << c.name << " at " << result.where;
        worst = std::max (worst, result.worst);
        std::cout << "[ difference ] " << c.name << ": " << result.worst << " (at " << result.where << ")\n";
    }

    std::cout << "[ difference ] worst of all: " << worst << "\n";
}

TEST (EffectRooms, RestOnceEveryTailHasEndedAndThenSoundTheSame)
{
    // After the first sound's tails the rooms must rest (and give exact zeros, checked in
    // compare), and the sound after the silence must still match a reference that never
    // stopped: the chorus LFO, for one, kept turning while resting.
    for (auto channels : { 1, 2 })
    {
        const Case c { "rest", 48000.0, 512, channels, channels, { 512 }, 0, soundSilenceSound };
        const auto result = compare (c);
        EXPECT_LT (result.worst, 1.0e-4) << channels << " at " << result.where;

        // Of the 14 s of silence, the tails take about 9.
        EXPECT_GT (result.restingSendBlocks, (int) (3.0 * 48000.0 / 512)) << channels;
        // Three seconds are 281 blocks of 512. The closing silence of 1.5 s has about 140, so the
        // count cannot be reached unless the stages also rest during the long silence.
        EXPECT_GT (result.restingMasterBlocks, (int) (3.0 * 48000.0 / 512)) << channels;
    }

    // A chorus rate change while resting: the LFO ramps through the rest exactly as it
    // would have while running.
    const Case c { "rate change at rest", 48000.0, 512, 2, 2, { 512 }, 0, soundSilenceSound };
    const auto result = compare (c, [] (int block, SendSettings& s, MasterSettings& m)
    {
        // Block 1200 starts at 614400 samples, or 12.8 s. The silence lasts from 1 s to 15 s and
        // the tails take about 9 s of it, so the change falls in the rest, with 2.2 s left before
        // the sound returns to reveal a wrong phase.
        if (block == 1200)
        {
            s.chorusRate = 5.5f;
            s.chorusDepth = 0.9f;
            m.cutoffHz = 900.0f;
        }
    });
    EXPECT_LT (result.worst, 1.0e-4) << result.where;
}

TEST (EffectRooms, ResetSoundsLikeAFreshRoom)
{
    auto render = [] (SendEffects& sends, MasterStage& master, int blocks, bool sound)
    {
        // Seeded anew on each call, so two renders of equal length with sound get identical input.
        juce::Random random (3);
        juce::AudioBuffer<float> audio (2, 256), all (2, blocks * 256);

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    audio.setSample (c, i, sound ? random.nextFloat() - 0.5f : 0.0f);

            // The sends are called inside the master's argument list. Arguments are evaluated
            // before the call, so the buffer already holds the output of the sends when the master
            // starts on it.
            const auto silent = master.process (audio.getArrayOfWritePointers(), 2, 256, {},
                                                sends.process (audio.getArrayOfWritePointers(), 2, 256, {}, ! sound));
            juce::ignoreUnused (silent);

            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, b * 256, audio, c, 0, 256);
        }

        return all;
    };

    SendEffects used, fresh;
    MasterStage usedMaster, freshMaster;

    for (auto* s : { &used, &fresh })
        s->prepare (48000.0, 256, 2);

    for (auto* m : { &usedMaster, &freshMaster })
        m->prepare (48000.0, 256, 2);

    render (used, usedMaster, 300, true);
    used.reset();
    usedMaster.reset();

    // The fresh rooms' smoothing has to start where the used ones' does: at the defaults.
    render (fresh, freshMaster, 1, false);
    fresh.reset();
    freshMaster.reset();

    const auto a = render (used, usedMaster, 400, true);
    const auto b = render (fresh, freshMaster, 400, true);

    // Exact equality, with no tolerance: both pairs run the same code on the same input, so any
    // difference means that reset left something behind.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << ":" << i;
}

TEST (EffectRooms, TheLfoSkipsAheadToTheSamePhaseAsStepping)
{
    juce::Random random (11);

    for (int trial = 0; trial < 300; ++trial)
    {
        const auto rate = trial % 3 == 0 ? 96000.0f : 48000.0f;
        // The phase step per sample for an LFO of 0.05 to 8 Hz. At 8 Hz and 48 kHz it is about
        // 0.00105, or 6000 steps to a turn.
        const auto increment = (6.28318548f / rate) * (0.05f + 7.95f * random.nextFloat());
        const auto start = trial % 5 == 0 ? 0.0f : 6.28318548f * random.nextFloat();
        // Even trials skip at most 599 steps, about a block; odd ones up to 399999, over 8 s at 48
        // kHz. Zero steps can come up too, and must return the start unchanged.
        const auto steps = trial % 2 == 0 ? random.nextInt (600) : random.nextInt (400000);

        auto stepped = start;

        for (int i = 0; i < steps; ++i)
        {
            // Each float addition rounds, and the errors pile up over the steps. The skip has to
            // reproduce them bit for bit, so computing start + steps * increment in one go would
            // not pass the comparison below.
            stepped += increment;

            while (stepped >= 6.28318548f)
                stepped -= 6.28318548f;
        }

        ASSERT_EQ (SendChorus::advancePhase (start, increment, steps), stepped)
            << "start " << start << ", increment " << increment << ", steps " << steps;
    }
}

TEST (EffectRooms, MasterSaturationIsTheFrameworksTable)
{
    const juce::dsp::LookupTableTransform<float> table ([] (float x) { return std::tanh (x); }, -5.0f, 5.0f, 128);
    MasterStage master;

    // Covers -6.3 to 6.3 in steps of 0.0021. The table's points lie about 0.079 apart, so each gap
    // is sampled some 37 times, and the values beyond 5 on either side check the clamping.
    for (int i = -3000; i <= 3000; ++i)
    {
        const auto x = (float) i * 0.0021f;
        ASSERT_EQ (master.saturate (x), table.processSample (x)) << x;
    }
}

// A NaN reaching a saturation once became an index by a cast: it now clamps like any value
// beyond the table, in the master stage and in the ladder lanes alike.
TEST (EffectRooms, ANaNNeverIndexesTheSaturationTable)
{
    MasterStage master;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN must land on the lower end of the table, the same value as for -5.
    EXPECT_EQ (master.saturate (nan), master.saturate (-5.0f));

    std::array<float, 5 * 4> states {};
    std::array<float, 4 * 16> rows;
    rows.fill (nan);
    tarnwick::LadderLaneSettings settings;
    settings.transform = 0.5f;
    settings.resonance = 0.3f;
    // Renders in place: the rows go in as NaN throughout, so each finite value found below was
    // written by this call.
    tarnwick::renderLadderLanes (states.data(), rows.data(), 16, settings);

    for (const auto x : rows)
        EXPECT_TRUE (std::isfinite (x));
}

// The effect rooms' vector loops in every build this processor runs compute, value for value,
// what the portable one-lane build computes: the same operations in the same order.
TEST (EffectLanes, EveryBuildComputesWhatThePortableOneComputes)
{
    const auto portable = effectLanes::kernelsFor (LaneBuild::portable);
    ASSERT_TRUE (portable.has_value());
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    const auto noise = [&] (size_t n, float scale)
    {
        std::vector<float> values (n);

        for (auto& x : values)
            x = unit (random) * scale;

        return values;
    };

    int buildsCompared = 0;

    for (auto build : { LaneBuild::sse4, LaneBuild::avx2 })
    {
        const auto built = effectLanes::kernelsFor (build);

        // A build without kernels here is skipped, not failed. A machine with neither build passes
        // without comparing anything, which is why the count is printed at the end.
        if (! built.has_value())
            continue;

        ++buildsCompared;

        // The lengths exercise whole vectors and leftovers: 77 is nine groups of 8 and 5 over, or
        // nineteen groups of 4 and 1 over, while 3 and 1 do not fill a vector of four.
        for (int n : { 256, 77, 8, 3, 1 })
        {
            const auto name = "build " + std::to_string ((int) build) + ", " + std::to_string (n) + " samples";
            const auto input = noise ((size_t) n, 0.02f), dampings = noise ((size_t) n, 0.2f), gains = noise ((size_t) n, 0.1f);

            // Eight combs, with the damping and feedback held and ramping.
            for (bool ramping : { false, true })
            {
                // Eight lines of 256 floats in one allocation, as long as the longest run tested.
                // A larger n in the list above needs longer lines here. The second set is a copy,
                // so both builds start from the same state.
                std::array<std::vector<float>, 2> lines { noise (8 * 256, 0.3f), {} };
                lines[1] = lines[0];
                std::array<std::vector<float>, 2> sums { noise ((size_t) n, 0.1f), {} };
                sums[1] = sums[0];
                std::array<std::array<float, 8>, 2> last {};
                last[0] = { 0.1f, -0.2f, 0.3f, 0.0f, 0.05f, -0.05f, 0.2f, -0.3f };
                last[1] = last[0];

                for (int k = 0; k < 2; ++k)
                {
                    std::array<float*, 8> pointers {};

                    for (size_t c = 0; c < 8; ++c)
                        pointers[c] = lines[(size_t) k].data() + c * 256;

                    (k == 0 ? *portable : *built).runCombs (pointers.data(), input.data(), sums[(size_t) k].data(), n, last[(size_t) k].data(),
                                                            0.2f, ramping ? dampings.data() : nullptr, 0.84f, ramping ? gains.data() : nullptr);
                }

                // Compares the full lines, not just the first n values of each, so a vector loop
                // that writes past the end of a short run is caught.
                EXPECT_EQ (lines[0], lines[1]) << name;
                EXPECT_EQ (sums[0], sums[1]) << name;
                EXPECT_EQ (last[0], last[1]) << name;
            }

            {
                auto lineA = noise ((size_t) n, 0.5f), lineB = lineA;
                auto xA = noise ((size_t) n, 0.5f), xB = xA;
                portable->allPass (lineA.data(), xA.data(), n);
                built->allPass (lineB.data(), xB.data(), n);
                EXPECT_EQ (lineA, lineB) << name;
                EXPECT_EQ (xA, xB) << name;
            }

            // The chorus sweep over the whole LFO cycle, held and ramping depth, some delays
            // limited at the line's end.
            for (bool ramping : { false, true })
            {
                auto lfo = noise ((size_t) n, 3.14159274f);
                lfo[0] = std::numeric_limits<float>::quiet_NaN();  // becomes the shortest delay in every build
                const auto volumes = noise ((size_t) n, 0.5f);
                std::array<std::vector<int>, 2> whole { std::vector<int> ((size_t) n), std::vector<int> ((size_t) n) };
                std::array<std::vector<float>, 2> fraction { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };

                for (int k = 0; k < 2; ++k)
                    (k == 0 ? *portable : *built).chorusDelays (lfo.data(), 0.4f, ramping ? volumes.data() : nullptr, 14.0f, 48000.0, 700.0f,
                                                                whole[(size_t) k].data(), fraction[(size_t) k].data(), n);

                EXPECT_EQ (whole[0], whole[1]) << name;
                EXPECT_EQ (fraction[0], fraction[1]) << name;

                const auto samples = noise (1001, 0.7f);
                std::vector<int> delays ((size_t) n);

                // Delays from 300 to 899, all below the length of 1000 passed to the reads.
                for (size_t i = 0; i < delays.size(); ++i)
                    delays[i] = 300 + (int) (random() % 600);

                std::array<std::vector<float>, 2> wet { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };

                // Both builds read with the portable fractions, so a fault in the delay step does
                // not show up again as a fault in the reads.
                for (int k = 0; k < 2; ++k)
                    (k == 0 ? *portable : *built).chorusReads (samples.data(), 1000, 400, delays.data(), fraction[0].data(), wet[(size_t) k].data(), n);

                EXPECT_EQ (wet[0], wet[1]) << name;

                // Starts outside the range of the delays, so a result that was left unwritten
                // cannot pass the checks below.
                std::array<int, 2> shortest { 1000, 1000 }, longest { 0, 0 };

                for (int k = 0; k < 2; ++k)
                    (k == 0 ? *portable : *built).wholeRange (delays.data(), n, &shortest[(size_t) k], &longest[(size_t) k]);

                EXPECT_EQ (shortest[0], shortest[1]) << name;
                EXPECT_EQ (longest[0], longest[1]) << name;
                // Checked against the standard library as well: agreement between two builds alone
                // would not reveal an error that they share.
                EXPECT_EQ (shortest[0], *std::min_element (delays.begin(), delays.end())) << name;
                EXPECT_EQ (longest[0], *std::max_element (delays.begin(), delays.end())) << name;
            }

            {
                const auto x = noise ((size_t) n, 1.0f), r = noise ((size_t) n, 1.0f), d = noise ((size_t) n, 1.0f), k = noise ((size_t) n, 1.0f);
                auto sumA = x, sumB = x;
                portable->addReturns (sumA.data(), r.data(), d.data(), k.data(), n);
                built->addReturns (sumB.data(), r.data(), d.data(), k.data(), n);
                EXPECT_EQ (sumA, sumB) << name;

                std::vector<float> scaledA ((size_t) n), scaledB ((size_t) n);
                portable->scale (x.data(), scaledA.data(), 0.37f, n);
                built->scale (x.data(), scaledB.data(), 0.37f, n);
                EXPECT_EQ (scaledA, scaledB) << name;

                std::array<std::vector<float>, 2> reads { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
                std::array<std::vector<float>, 2> lines { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
                std::array<std::vector<float>, 2> io { x, x };

                // The echoes are written from the plain noise and not from the result of lerpRun,
                // so a mismatch points to one kernel.
                for (int j = 0; j < 2; ++j)
                {
                    const auto& kernels = j == 0 ? *portable : *built;
                    kernels.lerpRun (r.data(), d.data(), 0.3f, reads[(size_t) j].data(), n);
                    kernels.writeEchoes (lines[(size_t) j].data(), io[(size_t) j].data(), d.data(), k.data(), 0.45f, 0.68f, n);
                }

                std::array<std::vector<float>, 2> mono { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
                std::array<std::vector<float>, 2> mixed { x, x };

                for (int j = 0; j < 2; ++j)
                {
                    const auto& kernels = j == 0 ? *portable : *built;
                    kernels.sumScaled (r.data(), d.data(), mono[(size_t) j].data(), 0.015f, n);
                    kernels.wetDry (k.data(), mixed[(size_t) j].data(), 3.0f, 0.25f, n);
                }

                EXPECT_EQ (mono[0], mono[1]) << name;
                EXPECT_EQ (mixed[0], mixed[1]) << name;
                EXPECT_EQ (reads[0], reads[1]) << name;
                EXPECT_EQ (lines[0], lines[1]) << name;
                EXPECT_EQ (io[0], io[1]) << name;

                // One value that counts, anywhere in the run, is found.
                std::vector<float> quiet ((size_t) n, 0.0f);
                EXPECT_FALSE (built->anyNonZero (quiet.data(), n)) << name;
                // The last position is where a loop over whole vectors would miss a value when n
                // leaves a remainder. 1e-30 is tiny but still a normal float, so it counts as
                // sound here while staying below both thresholds that follow.
                quiet[(size_t) n - 1] = 1.0e-30f;
                EXPECT_TRUE (built->anyNonZero (quiet.data(), n)) << name;
                EXPECT_FALSE (built->anyAtLeast (quiet.data(), 1.0e-4f, n)) << name;
                EXPECT_FALSE (built->anyAbove (quiet.data(), 1.0e-6f, n)) << name;
                // Negative on purpose: the thresholds apply to the magnitude, so -2e-4 exceeds
                // both 1e-4 and 1e-6. With n = 1 it replaces the value set just before.
                quiet[0] = -2.0e-4f;
                EXPECT_TRUE (built->anyAtLeast (quiet.data(), 1.0e-4f, n)) << name;
                EXPECT_TRUE (built->anyAbove (quiet.data(), 1.0e-6f, n)) << name;
            }
        }
    }

    std::cout << "[ lanes ] compared " << buildsCompared << " vector builds with the portable one; this processor runs "
              << voiceKernelTarget() << "\n";
}

/*
 * Checks the send stage that follows the voices: delay, reverb and chorus returns are added to the
 * dry mix, and the sum is soft-clipped with tanh. Some tests call processSendEffects directly on a
 * buffer, which is overwritten in place, so exact samples and reverb settings can be compared.
 * Others render MIDI notes through the whole processor and compare levels in time windows. Effect
 * state carries over from block to block, so every case starts from a new processor and sets its
 * parameters before the first block.
 */
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace
{
    // Turns the reverb and chorus off so that the output holds only the dry signal and the delay's
    // echoes. The time is in milliseconds: the default 250 at 48 kHz is 12000 samples.
    std::unique_ptr<KorvaneAudioProcessor> delayOnly (bool mono, float feedback, float timeMs = 250.0f)
    {
        auto processor = test::makeProcessor (48000.0, 512, mono);
        test::setParameter (*processor, "reverbMix", 0.0f);
        test::setParameter (*processor, "chorusSend", 0.0f);
        test::setParameter (*processor, "delaySend", 1.0f);
        test::setParameter (*processor, "delayFeedback", feedback);
        test::setParameter (*processor, "delayTime", timeMs);
        return processor;
    }

    // Feeds an impulse into one channel of the send stage and returns what comes out.
    juce::AudioBuffer<float> impulseThroughSends (KorvaneAudioProcessor& processor, int channel, int numSamples)
    {
        const auto channels = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> out (channels, numSamples), block (channels, 512);

        for (int start = 0; start < numSamples; start += 512)
        {
            // The block still holds the previous call's output, which would be fed back in as new
            // input if it were not cleared.
            block.clear();

            if (start == 0)
                block.setSample (channel, 0, 1.0f);

            processor.processSendEffects (block);

            // The last block may be cut short: with 66000 samples it starts at 65536 and only 464
            // samples are copied, though the effects still process 512.
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, start, block, c, 0, std::min (512, numSamples - start));
        }

        return out;
    }

    std::string describe (const std::vector<std::pair<int, float>>& echoes)
    {
        std::string text;

        for (const auto& [position, value] : echoes)
            text += std::to_string (position) + ":" + std::to_string (value) + " ";

        return text;
    }

    // Lists the samples above 1e-6 in magnitude with their positions. The smallest echo expected
    // below is about 0.045, so the threshold drops only residue, and a stray echo shows up as an
    // extra entry.
    std::vector<std::pair<int, float>> nonZero (const juce::AudioBuffer<float>& audio, int channel)
    {
        std::vector<std::pair<int, float>> result;

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (std::abs (audio.getSample (channel, i)) > 1e-6f)
                result.emplace_back (i, audio.getSample (channel, i));

        return result;
    }
}

TEST (SendEffects, SilentSendsLeaveTanhOfTheDryMix)
{
    auto processor = test::makeProcessor();

    for (auto id : { "reverbMix", "delaySend", "chorusSend" })
        test::setParameter (*processor, id, 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (7);

    // Values run from -2 up to just under 2, far enough to reach the curved part of tanh. The
    // fixed seed repeats the same noise on every run.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, random.nextFloat() * 4.0f - 2.0f);

    // This copy has to be taken before the call, because the stage writes its result over its
    // input.
    juce::AudioBuffer<float> dry (buffer);
    processor->processSendEffects (buffer);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (c, i), std::tanh (dry.getSample (c, i)));
}

TEST (SendEffects, PingPongDelayEchoes)
{
    // Each echo is a sample position and a value, with tanh applied to the sum at the output and
    // not inside the feedback loop. In stereo the right side's delay is 1.333 times the left's:
    // 12000 * 1.333 = 15996. A left impulse therefore sounds left at 12000, right at 27996, left
    // at 39996 and right at 55992, with 0.68 halved at each crossing when the feedback is 0.5. In
    // mono the echoes stay 12000 apart and start at 0.72.
    struct Case { const char* name; bool mono; float feedback; float timeMs; int channel; std::vector<std::pair<int, float>> left, right; };
    const Case cases[] {
        { "stereo, no feedback", false, 0.0f, 250.0f, 0, { { 0, std::tanh (1.0f) }, { 12000, std::tanh (0.68f) } }, {} },
        { "stereo, feedback 0.5", false, 0.5f, 250.0f, 0,
          { { 0, std::tanh (1.0f) }, { 12000, std::tanh (0.68f) }, { 12000 + 15996 + 12000, std::tanh (0.68f * 0.25f) } },
          { { 12000 + 15996, std::tanh (0.68f * 0.5f) }, { 12000 + 15996 + 12000 + 15996, std::tanh (0.68f * 0.125f) } } },
        { "mono, feedback 0.5", true, 0.5f, 250.0f, 0,
          { { 0, std::tanh (1.0f) }, { 12000, std::tanh (0.72f) }, { 24000, std::tanh (0.72f * 0.5f) }, { 36000, std::tanh (0.72f * 0.25f) },
          { 48000, std::tanh (0.72f * 0.125f) }, { 60000, std::tanh (0.72f * 0.0625f) } }, {} },
        { "right side, 1000 ms", false, 0.0f, 1000.0f, 1, {}, { { 0, std::tanh (1.0f) }, { 63984, std::tanh (0.68f) } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = delayOnly (c.mono, c.feedback, c.timeMs);
        // 66000 samples take in the latest expected echo, at 63984, and stop before the next ones
        // would come, at 67992 in stereo and 72000 in mono.
        const auto out = impulseThroughSends (*processor, c.channel, 66000);
        const auto left = nonZero (out, 0);

        // The sizes must match before the loop indexes both lists. A failure here leaves the whole
        // test, so later cases do not run.
        ASSERT_EQ (left.size(), c.left.size()) << describe (left);

        for (size_t i = 0; i < left.size(); ++i)
        {
            EXPECT_EQ (left[i].first, c.left[i].first);
            EXPECT_NEAR (left[i].second, c.left[i].second, 1e-6f);
        }

        // The right channel is read only in stereo; the empty right list of the mono case is not
        // an expectation of silence.
        if (! c.mono)
        {
            const auto right = nonZero (out, 1);
            ASSERT_EQ (right.size(), c.right.size()) << describe (right);

            for (size_t i = 0; i < right.size(); ++i)
            {
                EXPECT_EQ (right[i].first, c.right[i].first);
                EXPECT_NEAR (right[i].second, c.right[i].second, 1e-6f);
            }
        }
    }
}

TEST (SendEffects, ReverbTimeBecomesRoomSize)
{
    struct Case { float seconds; bool locked; float roomSize; };
    // The unlocked values fit 0.35 + 0.64 * sqrt ((seconds - 0.5) / 19.5). At 4.5 s the root is
    // about 0.453, which gives 0.6399, where a straight line would give about 0.481.
    const Case cases[] {
        { 0.5f, false, 0.35f },
        { 20.0f, false, 0.99f },
        { 4.5f, false, 0.6399f },
        { 20.0f, true, 0.99f },
    };

    for (const auto& c : cases)
    {
        auto processor = test::makeProcessor();

        if (c.locked)
            processor->setActiveLock (Slot::reverbSize, c.seconds);
        else
            test::setParameter (*processor, "reverbSize", c.seconds);

        // Silence is enough here, since only the settings are checked, but the stage has to run
        // once before they are read.
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        processor->processSendEffects (buffer);
        const auto settings = processor->sendEffects.getReverbParameters();
        EXPECT_NEAR (settings.roomSize, c.roomSize, 1e-3f) << c.seconds;
        EXPECT_FLOAT_EQ (settings.wetLevel, 1.0f);
        EXPECT_FLOAT_EQ (settings.dryLevel, 0.0f);
        EXPECT_FLOAT_EQ (settings.width, 1.0f);
        EXPECT_FLOAT_EQ (settings.damping, 0.5f);
    }

    // The locked reverb time belongs to the step that plays.
    auto processor = test::makeProcessor();
    // The lock sits on step 0, the step a started sequencer plays first, so one block is enough
    // for it to reach the reverb.
    processor->setStepLock (0, Slot::reverbSize, 20.0f);
    test::setParameter (*processor, "sequencerRun", 1.0f);
    test::render (*processor, 512, 512);
    EXPECT_NEAR (processor->sendEffects.getReverbParameters().roomSize, 0.99f, 1e-5f);
}

TEST (SendEffects, EveryReturnIsHeardAfterANote)
{
    // Each send alone leaves a tail after the voices have ended.
    for (auto id : { "reverbMix", "delaySend", "chorusSend" })
    {
        auto processor = test::makeProcessor();

        // Wrapping one side in juce::String compares the text; two plain char pointers would
        // compare addresses.
        for (auto other : { "reverbMix", "delaySend", "chorusSend" })
            test::setParameter (*processor, other, other == juce::String (id) ? 1.0f : 0.0f);

        test::setParameter (*processor, "release", 5.0f);
        const auto result = test::render (*processor, 48000, 512, { { 0, juce::MidiMessage::noteOn (1, 48, 1.0f) },
                                                                   { 2400, juce::MidiMessage::noteOff (1, 48) } });
        bool anyVoice = false;

        for (const auto& voice : processor->voiceBank.getVoices())
            anyVoice = anyVoice || voice.active;

        EXPECT_FALSE (anyVoice);
        // The window starts 7200 samples after the note-off, so the short release must be over by
        // then for the level to be that of the effect alone.
        const auto tail = test::rms (result.audio, 0, 9600, 9600);

        if (juce::String (id) == "chorusSend")
            EXPECT_LT (tail, 1e-3) << id;  // the chorus has no tail of its own
        else
            EXPECT_GT (tail, 1e-3) << id;
    }
}

TEST (SendEffects, TheChorusIsHeardWhileANotePlays)
{
    auto renderNote = [] (float chorusSend)
    {
        auto processor = test::makeProcessor();
        test::setParameter (*processor, "reverbMix", 0.0f);
        test::setParameter (*processor, "delaySend", 0.0f);
        test::setParameter (*processor, "chorusSend", chorusSend);
        return test::render (*processor, 24000, 512, { { 0, juce::MidiMessage::noteOn (1, 48, 1.0f) } }).audio;
    };

    const auto dry = renderNote (0.0f);
    auto wet = renderNote (1.0f);
    // The window skips the first 4800 samples, where the note is still starting. The level also
    // gets its own lower limit below, because near silence would make the relative checks
    // meaningless.
    const auto dryLevel = test::rms (dry, 0, 4800, 19200);

    // Both renders play the same note from a fresh state, so subtracting the dry one leaves what
    // the chorus changed.
    for (int c = 0; c < 2; ++c)
        wet.addFrom (c, 0, dry, c, 0, dry.getNumSamples(), -1.0f);

    // The return adds a delayed, modulated copy at 0.68 of the send; soft clipping takes
    // a little of it back.
    EXPECT_GT (dryLevel, 0.05);
    EXPECT_GT (test::rms (wet, 0, 4800, 19200), 0.3 * dryLevel);
    EXPECT_GT (test::rms (wet, 1, 4800, 19200), 0.3 * dryLevel);
}

TEST (SendEffects, AReverbTailEndsInExactSilence)
{
    // Without an end, the reverb's rounding residue would circulate near -110 dBFS for ever.
    for (auto seconds : { 0.5f, 4.5f, 20.0f })
    {
        auto processor = test::makeProcessor();
        test::setParameter (*processor, "reverbMix", 1.0f);
        test::setParameter (*processor, "reverbSize", seconds);
        test::setParameter (*processor, "delaySend", 0.0f);
        test::setParameter (*processor, "release", 5.0f);

        const auto rate = 48000;
        // The cast applies to the sum before the multiplication, so the length is in whole
        // seconds: 12.5 becomes 12 s, 16.5 becomes 16 s, and 32 stays.
        const auto length = (int) (seconds + 12.0f) * rate;
        const auto result = test::render (*processor, length, 512, { { 0, juce::MidiMessage::noteOn (1, 48, 1.0f) },
                                                                    { rate / 2, juce::MidiMessage::noteOff (1, 48) } });

        // Still ringing half a second after the note, silent to the last bit at the end.
        EXPECT_GT (test::rms (result.audio, 0, rate, rate / 10), 1e-4) << seconds;
        // getMagnitude gives the peak over all channels, so zero means that every sample of the
        // last second is exactly zero.
        EXPECT_EQ (result.audio.getMagnitude (length - rate, rate), 0.0f) << seconds;
    }
}

TEST (SendEffects, ABlockLargerThanPreparedIsProcessedLikeSmallBlocks)
{
    auto small = test::makeProcessor (48000.0, 64);
    auto large = test::makeProcessor (48000.0, 64);

    // The list holds raw pointers because a unique_ptr cannot be copied into an initializer list;
    // the processors stay owned by the two variables above.
    for (auto* p : { small.get(), large.get() })
    {
        test::setParameter (*p, "chorusSend", 1.0f);
        test::setParameter (*p, "delaySend", 1.0f);
    }

    const std::vector<test::TimedMidi> events { { 0, juce::MidiMessage::noteOn (1, 60, 1.0f) } };
    // Both processors are prepared for 64 samples. One gets 64 blocks of that size, the other all
    // 4096 samples at once, so delay and chorus state must advance by samples and not by calls for
    // the two to agree.
    const auto a = test::render (*small, 4096, 64, events);
    const auto b = test::render (*large, 4096, 4096, events);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (a.audio.getSample (c, i), b.audio.getSample (c, i), 1e-5f) << c << ":" << i;
}

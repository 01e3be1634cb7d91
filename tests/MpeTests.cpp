// An expressive controller's zone: how it is set up, and what each note hears of its own
// channel, measured on the sound where that is what a player hears.
#include "processor/PluginProcessor.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace tarnwick;

namespace
{
    constexpr double rate = 48000.0;

    // Plain sines (see makeSineProcessor), turned down so that the output stage stays linear.
    std::unique_ptr<KorvaneAudioProcessor> sineProcessor()
    {
        auto processor = test::makeSineProcessor (rate, 256);
        test::setParameter (*processor, "output", -24.0f);
        test::render (*processor, 12000, 256);   // the parameters' smoothing settles
        return processor;
    }

    std::vector<test::TimedMidi> registeredParameter (int channel, int number, int value, int at = 0)
    {
        return { { at, juce::MidiMessage::controllerEvent (channel, 101, 0) },
                 { at, juce::MidiMessage::controllerEvent (channel, 100, number) },
                 { at, juce::MidiMessage::controllerEvent (channel, 6, value) } };
    }

    std::vector<test::TimedMidi> lowerZone (int members)   { return registeredParameter (1, 6, members); }

    // The level of the partial at `frequency` in a Hann window of `length` frames from `start`.
    double partialLevel (const juce::AudioBuffer<float>& audio, double frequency, int start, int length)
    {
        const auto* x = audio.getReadPointer (0);
        double re = 0.0, im = 0.0, weights = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
            const auto phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
            re += w * x[start + i] * std::cos (phase);
            im += w * x[start + i] * std::sin (phase);
            weights += w;
        }

        return 2.0 * std::hypot (re, im) / weights;
    }

    // The partial's frequency near `guess`: the peak of the windowed spectrum, found by a
    // golden-section search within a few hertz.
    double partialFrequency (const juce::AudioBuffer<float>& audio, double guess, int start, int length)
    {
        auto low = guess * 0.97, high = guess * 1.03;
        const auto ratio = (std::sqrt (5.0) - 1.0) / 2.0;

        while (high - low > guess * 1.0e-6)
        {
            const auto a = high - ratio * (high - low), b = low + ratio * (high - low);

            if (partialLevel (audio, a, start, length) > partialLevel (audio, b, start, length))
                high = b;
            else
                low = a;
        }

        return 0.5 * (low + high);
    }

    double cents (double frequency, double reference)   { return 1200.0 * std::log2 (frequency / reference); }
    double frequencyOf (double note)                      { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

    std::vector<test::TimedMidi> operator+ (std::vector<test::TimedMidi> a, const std::vector<test::TimedMidi>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }
}

TEST (Mpe, ANoteBendsWithItsOwnChannelAndEveryNoteWithTheManager)
{
    constexpr int low = 57, high = 88;                  // A3 and E6, far apart
    const auto memberShare = 2048.0 / 8191.0;           // a bend a quarter of the way up

    struct Case { const char* what; bool zone; double lowShift, highShift; };

    for (const auto& c : { Case { "a lower zone of 15: the bend is the low note's own", true, memberShare * 48.0, 0.0 },
                           Case { "no zone: the bend is the whole instrument's", false, memberShare * 2.0, memberShare * 2.0 } })
    {
        SCOPED_TRACE (c.what);
        auto processor = sineProcessor();
        const auto setup = c.zone ? lowerZone (15) : std::vector<test::TimedMidi> {};
        test::render (*processor, 4800, 256, setup + std::vector<test::TimedMidi> {
            { 10, juce::MidiMessage::noteOn (2, low, 1.0f) }, { 10, juce::MidiMessage::noteOn (3, high, 1.0f) } });

        const auto before = test::render (*processor, 9600, 256).audio;
        const auto bent = test::render (*processor, 9600, 256, { { 0, juce::MidiMessage::pitchWheel (2, 8192 + 2048) } }).audio;

        const auto lowError = cents (partialFrequency (bent, frequencyOf (low + c.lowShift), 480, 9000), frequencyOf (low + c.lowShift));
        const auto highError = cents (partialFrequency (bent, frequencyOf (high + c.highShift), 480, 9000), frequencyOf (high + c.highShift));
        std::cout << c.what << ": low note " << lowError << " cents from " << c.lowShift << " st up, high note "
                  << highError << " cents from " << c.highShift << " st up\n";
        EXPECT_NEAR (cents (partialFrequency (before, frequencyOf (low), 0, 9600), frequencyOf (low)), 0.0, 1.0);
        EXPECT_NEAR (lowError, 0.0, 1.0);
        EXPECT_NEAR (highError, 0.0, 1.0);

        if (! c.zone)
            continue;

        // The manager channel's bend, over "bendRange", moves both, on top of their own.
        const auto managed = test::render (*processor, 9600, 256, { { 0, juce::MidiMessage::pitchWheel (1, 16383) } }).audio;
        EXPECT_NEAR (cents (partialFrequency (managed, frequencyOf (low + c.lowShift + 2.0), 480, 9000), frequencyOf (low + c.lowShift + 2.0)), 0.0, 1.0);
        EXPECT_NEAR (cents (partialFrequency (managed, frequencyOf (high + 2.0), 480, 9000), frequencyOf (high + 2.0)), 0.0, 1.0);
    }
}

TEST (Mpe, EachNoteHearsOnlyItsOwnChannelsPressureAndSlide)
{
    constexpr int low = 57, high = 88;

    // The matrix turns the source down to silence: -1 on the amp.
    struct Case { const char* what; int source; juce::MidiMessage message; };

    for (const auto& c : { Case { "pressure", ModSource::aftertouch, juce::MidiMessage::channelPressureChange (2, 127) },
                           Case { "slide", ModSource::slide, juce::MidiMessage::controllerEvent (2, 74, 127) } })
    {
        SCOPED_TRACE (c.what);
        auto processor = sineProcessor();
        test::setParameter (*processor, "mod1Source", (float) c.source);
        test::setParameter (*processor, "mod1Destination", (float) ModDestination::amp);
        test::setParameter (*processor, "mod1Amount", -1.0f);
        test::render (*processor, 4800, 256, lowerZone (15) + std::vector<test::TimedMidi> {
            { 10, juce::MidiMessage::noteOn (2, low, 1.0f) }, { 10, juce::MidiMessage::noteOn (3, high, 1.0f) } });

        const auto before = test::render (*processor, 4800, 256).audio;
        const auto after = test::render (*processor, 9600, 256, { { 0, c.message } }).audio;
        const auto lowBefore = partialLevel (before, frequencyOf (low), 0, 4800);
        const auto highBefore = partialLevel (before, frequencyOf (high), 0, 4800);

        ASSERT_GT (lowBefore, 0.01);
        EXPECT_LT (partialLevel (after, frequencyOf (low), 4800, 4800), 0.01 * lowBefore) << "its own note falls silent";
        EXPECT_NEAR (partialLevel (after, frequencyOf (high), 4800, 4800) / highBefore, 1.0, 0.02) << "the other note is left alone";
    }
}

TEST (Mpe, TheZoneIsSetUpByTheConfigurationMessageOrTheParameter)
{
    auto processor = sineProcessor();
    const auto zone = [&] { return processor->getMpeZone(); };
    const auto mode = [&] { return juce::roundToInt (processor->parameters.getRawParameterValue ("mpeMode")->load()); };
    const auto send = [&] (const std::vector<test::TimedMidi>& events)
    {
        test::render (*processor, 256, 256, events);
        processor->mpeModeFollower.timerCallback();
        processor->mpeBendRangeFollower.timerCallback();
        processor->bendRangeFollower.timerCallback();
        test::render (*processor, 256, 256);
    };

    send (lowerZone (7));
    EXPECT_EQ (zone().mode, MpeMode::lowerZone);
    EXPECT_EQ (zone().members, 7) << "the parameter catching up keeps the count";
    EXPECT_EQ (mode(), MpeMode::lowerZone);
    EXPECT_TRUE (zone().isMember (8));
    EXPECT_FALSE (zone().isMember (9));

    // The note channels' bend range from any of them; out of range, the most there is.
    send (registeredParameter (5, 0, 24));
    EXPECT_EQ (processor->parameters.getRawParameterValue ("mpeBendRange")->load(), 24.0f);
    send (registeredParameter (5, 0, 127));
    EXPECT_EQ (processor->parameters.getRawParameterValue ("mpeBendRange")->load(), 96.0f);

    // Registered parameter 0 on the manager channel is the instrument's own bend range.
    send (registeredParameter (1, 0, 12));
    EXPECT_EQ (processor->parameters.getRawParameterValue ("bendRange")->load(), 12.0f);
    EXPECT_EQ (processor->parameters.getRawParameterValue ("mpeBendRange")->load(), 96.0f);

    // An upper zone replaces it; none of the lower zone's switches nothing off then.
    send (registeredParameter (16, 6, 4));
    EXPECT_EQ (zone().mode, MpeMode::upperZone);
    EXPECT_TRUE (zone().isMember (12));
    EXPECT_FALSE (zone().isMember (11));
    send (lowerZone (0));
    EXPECT_EQ (zone().mode, MpeMode::upperZone);
    send (registeredParameter (16, 6, 0));
    EXPECT_EQ (zone().mode, MpeMode::off);
    EXPECT_EQ (mode(), MpeMode::off);

    // The parameter alone gives a zone of every channel.
    test::setParameter (*processor, "mpeMode", (float) MpeMode::lowerZone);
    test::render (*processor, 256, 256);
    EXPECT_EQ (zone().members, 15);
}

TEST (Mpe, EightNotesOnEightChannelsKeepTheirOwnVoicesAndPedal)
{
    auto processor = sineProcessor();
    std::vector<test::TimedMidi> events = lowerZone (15);

    // The same key eight times over, as a player sliding into unison would.
    for (int channel = 2; channel <= 9; ++channel)
        events.push_back ({ 10, juce::MidiMessage::noteOn (channel, 60, 1.0f) });

    test::render (*processor, 512, 256, events);
    const auto voiceOn = [&] (int channel) -> const Voice*
    {
        for (const auto& voice : processor->voiceBank.getVoices())
            if (voice.active && voice.gate && voice.channel == channel)
                return &voice;

        return nullptr;
    };

    for (int channel = 2; channel <= 9; ++channel)
        ASSERT_NE (voiceOn (channel), nullptr) << "channel " << channel;

    test::render (*processor, 512, 256, { { 0, juce::MidiMessage::pitchWheel (5, 16383) } });

    for (int channel = 2; channel <= 9; ++channel)
        EXPECT_NEAR (voiceOn (channel)->noteBendTarget, channel == 5 ? 16.0 : 1.0, 1.0e-9) << "channel " << channel;

    // The sustain pedal (on the manager channel) holds a note channel's note until it lifts.
    test::render (*processor, 512, 256, { { 0, juce::MidiMessage::controllerEvent (1, 64, 127) },
                                          { 1, juce::MidiMessage::noteOff (5, 60) }, { 1, juce::MidiMessage::noteOff (6, 60) } });
    EXPECT_NE (voiceOn (5), nullptr);
    test::render (*processor, 512, 256, { { 0, juce::MidiMessage::controllerEvent (1, 64, 0) } });
    EXPECT_EQ (voiceOn (5), nullptr);
    EXPECT_EQ (voiceOn (6), nullptr);
    EXPECT_NE (voiceOn (7), nullptr) << "a key still down keeps sounding";

    // A note-off on another channel leaves this channel's note alone.
    test::render (*processor, 512, 256, { { 0, juce::MidiMessage::noteOff (12, 60) } });
    EXPECT_NE (voiceOn (7), nullptr);
}

TEST (Mpe, TheZoneIsThePlayersAndOldDocumentsHaveNone)
{
    auto processor = sineProcessor();
    test::setParameter (*processor, "mpeMode", (float) MpeMode::upperZone);
    test::setParameter (*processor, "mpeBendRange", 24.0f);

    // A preset leaves the zone as it is and is not edited by it.
    ASSERT_TRUE (processor->loadFactoryPreset (3));
    EXPECT_EQ (processor->parameters.getRawParameterValue ("mpeMode")->load(), (float) MpeMode::upperZone);
    EXPECT_EQ (processor->parameters.getRawParameterValue ("mpeBendRange")->load(), 24.0f);
    EXPECT_FALSE (processor->isPresetEdited());

    // A document from before the zone existed plays without one.
    auto xml = juce::AudioProcessor::getXmlFromBinary (test::stateOf (*processor).getData(), (int) test::stateOf (*processor).getSize());
    ASSERT_NE (xml, nullptr);

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        const auto* next = child->getNextElement();

        if (child->getStringAttribute ("id").startsWith ("mpe"))
            xml->removeChildElement (child, true);

        child = const_cast<juce::XmlElement*> (next);
    }

    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);
    test::restoreState (*processor, old);
    test::render (*processor, 256, 256);
    EXPECT_EQ (processor->getMpeZone().mode, MpeMode::off);
    EXPECT_EQ (processor->parameters.getRawParameterValue ("mpeBendRange")->load(), (float) defaultMpeBendRange);
}

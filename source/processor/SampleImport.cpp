#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>

namespace
{
    constexpr double maximumSeconds = 120.0;

    // Above any rate real recordings use; a header claiming more is treated as unreadable,
    // since the 120-second limit would otherwise allow an absurd amount of memory.
    constexpr double maximumFileRate = 768000.0;

    // Compressed formats can pack silence very tightly, but a FLAC frame of the largest
    // block size still needs about 16 bytes, so no real file holds more than a few
    // thousand frames per byte. The length a header claims is limited by this, so a few
    // hundred hostile bytes cannot have a gigabyte allocated and filled with zeros.
    constexpr juce::int64 maximumFramesPerCompressedByte = 4096;

    // The most the product keeps of a sample: 120 seconds at 192 kHz, the highest rate the
    // voices gain anything from, as one channel of floats (88 MB). Files at higher rates
    // keep a shorter stretch. The file is decoded a piece at a time into that one channel,
    // so nothing larger is ever allocated, whatever a header claims.
    constexpr juce::int64 maximumKeptFrames = 192000 * 120;
    constexpr int framesPerPiece = 65536;

    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    }

    // Uncompressed files cannot hold more frames than their bytes allow, whatever their
    // header claims (a short file is read as far as it goes); a compressed file that
    // claims more than the limit above is refused.
    juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, const juce::File& file)
    {
        const auto fileSize = file.getSize();

        if (! isUncompressed (reader))
            return fileSize * maximumFramesPerCompressedByte;

        const auto bytesPerFrame = std::max<juce::int64> (1, (juce::int64) reader.numChannels * (reader.bitsPerSample / 8));
        return fileSize / bytesPerFrame;
    }

    // Only a regular file, after following links. Opening a FIFO or a device would block
    // or read for ever, and a saved state names whatever path it likes.
    bool isRegularFile (const juce::File& file)
    {
        std::error_code error;
        return std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error);
    }
}

bool KorvaneAudioProcessor::loadSample (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! isRegularFile (file))
        return false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return false;

    // An uncompressed frame smaller than a byte makes the framework's readers divide by
    // zero; such a file has nothing to read anyway.
    if (reader->numChannels == 0 || (isUncompressed (*reader) && reader->numChannels * reader->bitsPerSample < 8))
        return false;

    const auto rate = reader->sampleRate;
    const auto canHold = framesTheFileCanHold (*reader, file);

    if (! isUncompressed (*reader) && reader->lengthInSamples > canHold)
        return false;

    const auto length = juce::jmin (reader->lengthInSamples, canHold);

    if (! (rate > 0.0) || rate > maximumFileRate || length < 2)
        return false;

    const auto count = (int) std::min ({ (juce::int64) (rate * maximumSeconds), length, maximumKeptFrames });
    const auto readChannels = (int) juce::jlimit (1u, 2u, reader->numChannels);

    if (count < 2)
        return false;

    auto sample = std::make_shared<SampleData>();
    sample->buffer.setSize (1, count);
    sample->sampleRate = rate;

    // A piece at a time; two channels are mixed to one as they arrive.
    juce::AudioBuffer<float> piece (readChannels, std::min (count, framesPerPiece));

    for (int start = 0; start < count; start += piece.getNumSamples())
    {
        const auto frames = std::min (piece.getNumSamples(), count - start);

        if (! reader->read (piece.getArrayOfWritePointers(), readChannels, start, frames))
            return false;

        if (readChannels == 2)
        {
            sample->buffer.copyFrom (0, start, piece.getReadPointer (0), frames, 0.5f);
            sample->buffer.addFrom (0, start, piece, 1, 0, frames, 0.5f);
        }
        else
        {
            sample->buffer.copyFrom (0, start, piece, 0, 0, frames);
        }
    }

    // Floating-point files can carry NaN or infinity; they would silence a voice for good.
    auto* frames = sample->buffer.getWritePointer (0);

    for (int i = 0; i < count; ++i)
        if (! std::isfinite (frames[i]))
            frames[i] = 0.0f;

    const auto range = sample->buffer.findMinMax (0, 0, count);
    const auto peak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));

    if (peak > 1.0f)
        sample->buffer.applyGain (1.0f / peak);

    publishSample (std::move (sample));

    {
        const juce::ScopedLock lock (sampleLock);
        sampleFilePath = file.getFullPathName();
    }

    hostDisplayUpdate.post (ChangeDetails::getDefaultFlags());
    return true;
}

void KorvaneAudioProcessor::publishSample (std::shared_ptr<const SampleData> newSample)
{
    // A host may restore a state on its own thread while the editor loads a sample on the
    // message thread. The audio thread never takes this lock.
    const juce::ScopedLock lock (retiredSamplesLock);
    publishedSample.store (newSample.get());
    retiredSamples.push_back (std::exchange (loadedSample, std::move (newSample)));

    // The audio thread announces a sample before it checks that it is still published, so
    // once the new one is published, a replaced sample it does not announce is free.
    const auto* inUse = sampleInUse.load();
    std::erase_if (retiredSamples, [inUse] (const auto& sample) { return sample == nullptr || sample.get() != inUse; });
}

const KorvaneAudioProcessor::SampleData* KorvaneAudioProcessor::acquireSample() noexcept
{
    auto* sample = publishedSample.load();

    for (;;)
    {
        sampleInUse.store (sample);
        auto* published = publishedSample.load();

        if (published == sample)
            return sample;

        sample = published;
    }
}

std::shared_ptr<const KorvaneAudioProcessor::SampleData> KorvaneAudioProcessor::getLoadedSample() const
{
    const juce::ScopedLock lock (retiredSamplesLock);
    return loadedSample;
}

juce::String KorvaneAudioProcessor::getSampleDisplayName() const
{
    const juce::ScopedLock lock (sampleLock);

    if (sampleFilePath.isEmpty())
        return "NO SAMPLE";

    return juce::File::createFileWithoutCheckingPath (sampleFilePath).getFileNameWithoutExtension().toUpperCase();
}

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnwick::test
{
    // Writes audio with the framework's own writer for the file's extension
    // (.wav, .aif/.aiff, .flac or .ogg).
    inline juce::File writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24)
    {
        file.deleteFile();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (auto* format = formats.findFormatForFileExtension (file.getFileExtension()))
        {
            auto stream = std::make_unique<juce::FileOutputStream> (file);
            const std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));

            if (writer != nullptr)
            {
                stream.release();  // the writer owns it now
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }
        }

        return file;
    }

    inline juce::AudioBuffer<float> sineLoop (int numChannels, int numFrames, float radiansPerSample)
    {
        juce::AudioBuffer<float> audio (numChannels, numFrames);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                audio.setSample (c, i, std::sin ((float) i * radiansPerSample * (float) (c + 1)));

        return audio;
    }

    // A folder in the temporary directory, removed with everything in it. Its name is
    // unique: the test processes run side by side, and a name merely free when looked at
    // can be taken by another process before the folder is made.
    class TempFolder
    {
    public:
        TempFolder()  { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }
        juce::File operator/ (const char* name) const { return folder.getChildFile (name); }

        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tarnwick-test-" + juce::Uuid().toDashedString());
    };

    // Sets an XDG base folder variable for the life of the object, so what the product keeps
    // per user goes to a test's folder.
    struct UserHome
    {
        UserHome (const char* variableName, const juce::File& folder) : variable (variableName)
        {
            const auto* old = std::getenv (variable);
            previous = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
            ::setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
        }

        ~UserHome()
        {
            if (previous)
                ::setenv (variable, previous->c_str(), 1);
            else
                ::unsetenv (variable);
        }

        const char* variable;
        std::optional<std::string> previous;
    };

    // User presets.
    struct UserDataHome : UserHome
    {
        explicit UserDataHome (const juce::File& folder) : UserHome ("XDG_DATA_HOME", folder) {}
    };

    // Settings: the window scale, the default MIDI mappings.
    struct UserConfigHome : UserHome
    {
        explicit UserConfigHome (const juce::File& folder) : UserHome ("XDG_CONFIG_HOME", folder) {}
    };
}

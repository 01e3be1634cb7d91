/*
 * Turns the arguments of tarnwick-render into checked options or one error message, and works out
 * the frames at which sequencer steps begin. Parsing makes a single pass over the arguments,
 * testing each value by itself, and then tests how the options fit together, because they may come
 * in any order. The first problem found ends the parse. No input is opened here; the file system
 * is asked just whether two names lead to one file.
 */
#include "render/RenderCommand.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

namespace tarnwick::render
{
namespace
{
    // The whole text has to be the number. std::from_chars ignores the locale, skips no blanks and
    // takes no leading plus, so "1.5" and "1e3" are read, while "1.5s", " 2" and "+2" give an
    // empty result.
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto s = text.toStdString();
        double value = 0.0;
        const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);

        // from_chars also reads "inf" and "nan". A NaN must stop here: it is neither below a low
        // limit nor above a high one, so the range test in numberIn would let it through.
        if (s.empty() || error != std::errc() || end != s.data() + s.size() || ! std::isfinite (value))
            return {};

        return value;
    }

    // Gives an empty result for anything but a whole int: "48000.0" stops at the dot and leaves
    // text over, and 3000000000 overflows with an error code instead of wrapping.
    std::optional<int> parseInteger (const juce::String& text)
    {
        const auto s = text.toStdString();
        int value = 0;
        const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);

        if (s.empty() || error != std::errc() || end != s.data() + s.size())
            return {};

        return value;
    }

    juce::String numberText (double value)
    {
        return value == std::floor (value) ? juce::String ((juce::int64) value) : juce::String (value);
    }

    juce::String rangeText (double low, double high)
    {
        return "from " + numberText (low) + " to " + numberText (high);
    }
}

juce::String versionText()
{
   #ifdef JucePlugin_VersionString
    return "tarnwick-render " JucePlugin_VersionString "\n";
   #else
    return "tarnwick-render\n";
   #endif
}

juce::String usageText()
{
    // The ranges in this text are typed by hand, and parseRenderOptions tests them separately, so
    // changing a limit means changing both.
    return "usage: tarnwick-render STATE|--preset NAME -o OUT.wav [--bars N | --seconds S] [--tail auto|SECONDS]\n"
           "                       [--rate HZ] [--block FRAMES] [--bits 16|24|32f] [--bpm BPM]\n"
           "                       [--midi IN.mid [--with-sequencer]] [--export-midi OUT.mid] [--seed N] [--fill]\n"
           "                       [--pattern N | --chain] [--transpose N] [--quality classic|hq] [--scl F [--kbm F]]\n"
           "                       [--force] [--quiet]\n"
           "       tarnwick-render --list-presets | --help | --version\n"
           "\n"
           "Renders a saved Tarnwick state (as the app or a host saves it) to a .wav or .flac file.\n"
           "  --preset NAME     render a factory or user preset instead of a STATE file; NAME is\n"
           "                    \"Category/Name\" as --list-presets prints it (\"Default\", \"Init\")\n"
           "  --list-presets    print every factory and user preset, one a line\n"
           "  -o OUT            .wav (16, 24-bit or 32-bit float) or .flac (16 or 24-bit)\n"
           "  --bars N          bars of 16 sixteenth steps to play from step 1 (default 1, at most 1000)\n"
           "  --seconds S       play for S seconds instead (at most 3600)\n"
           "  --tail auto|S     after the end: until 100 ms below -90 dBFS, at most 30 s (auto, default),\n"
           "                    or S seconds, at most 600\n"
           "  --rate HZ         8000 to 192000 (default 48000)\n"
           "  --block FRAMES    processing block, 1 to 8192 (default 512)\n"
           "  --bits 16|24|32f  sample format (default 24)\n"
           "  --bpm BPM         the pattern's tempo, a whole number from 40 to 240 (default: the state's)\n"
           "  --midi IN.mid     play the file's notes instead of the pattern, for the file's length\n"
           "                    unless --bars or --seconds is given; types 0 and 1, at most 8 MB, at most\n"
           "                    an hour long, tempos from 1 to 1000 BPM\n"
           "  --with-sequencer  with --midi: the pattern plays as well\n"
           "  --export-midi F   write the pattern over the render's bars as a MIDI file (-o then optional)\n"
           "  --seed N          the seed of the pattern's dice (probabilities, random direction), a whole\n"
           "                    number from 0 to 18446744073709551615, instead of the state's\n"
           "  --fill            hold FILL for the whole render\n"
           "  --transpose N     move every note the pattern plays by N semitones, -24 to 24, instead of\n"
           "                    the state's transposition\n"
           "  --quality Q       the oscillators' quality, classic or hq, instead of the state's\n"
           "  --scl FILE        play in the tuning of a Scala scale file (.scl, at most 1 MB) instead of\n"
           "                    the state's; --kbm FILE adds its keyboard mapping (.kbm)\n"
           "  --pattern N       play pattern N (1 to 16) of the state instead of its current one\n"
           "  --chain           play the state's chain once from the top; without --bars or --seconds\n"
           "                    for the chain's own length\n"
           "  --force           replace existing output files\n"
           "  --quiet           print errors only\n"
           "\n"
           "--bars counts bars of the pattern at its tempo (the state's, or --bpm); neither changes a\n"
           "MIDI file's own tempo map. STATE is at most 4 MB. Each output is written beside its\n"
           "target under a temporary name and takes the target's place only when all were written,\n"
           "so a failed or interrupted run leaves earlier files as they were.\n"
           "Exit status: 0 done, 1 failed (the reason on standard error), 2 wrong usage.\n";
}

namespace
{
    // Whether two names reach one file: by device and inode where both exist (through
    // links, hard or symbolic), else by their paths with the links in them resolved.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        // A default File stands for an option that was not given. Without this test, two absent
        // names would compare equal and be reported as a clash.
        if (a == juce::File() || b == juce::File())
            return false;

        namespace fs = std::filesystem;
        const fs::path pathA (a.getFullPathName().toStdString()), pathB (b.getFullPathName().toStdString());
        struct stat infoA {}, infoB {};

        // stat follows links, so a link and its target show the same inode. When both names exist
        // this answer is final; what follows is for pairs of which at least one leads to nothing
        // yet.
        if (::stat (pathA.c_str(), &infoA) == 0 && ::stat (pathB.c_str(), &infoB) == 0)
            return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;

        // A link is replaced, not followed, when its name is written; so its own name counts too.
        if (::lstat (pathA.c_str(), &infoA) == 0 && ::lstat (pathB.c_str(), &infoB) == 0
            && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino)
            return true;

        // weakly_canonical resolves the part of a path that exists and keeps the rest, so a file
        // still to be written is recognised too: with link pointing to renders, link/a.wav and
        // renders/a.wav come out equal. If either path cannot be resolved, the plain names are
        // compared.
        std::error_code errorA, errorB;
        const auto canonicalA = fs::weakly_canonical (pathA, errorA), canonicalB = fs::weakly_canonical (pathB, errorB);
        return errorA || errorB ? a == b : canonicalA == canonicalB;
    }
}

// Returns the options with an empty message, or default options with the message of the first
// problem. Relative names are resolved against workingFolder. Since the arguments are taken from
// left to right, "--help --bars 0" asks for help, while "--bars 0 --help" fails on the bars.
ParsedOptions parseRenderOptions (const juce::StringArray& args, const juce::File& workingFolder)
{
    RenderOptions options;
    std::optional<juce::File> state;
    juce::String bitsText;
    std::set<juce::String> given;

    const auto fail = [] (const juce::String& message) { return ParsedOptions { {}, message }; };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Leaves at once, past the checks after the loop, so that no STATE or output has to be
        // named. --version and --list-presets do the same.
        if (arg == "-h" || arg == "--help")
        {
            options.help = true;
            return { options, {} };
        }

        if (arg == "--version")
        {
            options.version = true;
            return { options, {} };
        }

        if (arg == "--list-presets")
        {
            options.listPresets = true;
            return { options, {} };
        }

        // Each name here needs its branch in the chain below. A name with no branch would swallow
        // its value without effect, and a branch whose name is not listed is never reached, so its
        // option ends as unknown.
        const auto takesValue = arg == "-o" || arg == "--output" || arg == "--bars" || arg == "--seconds"
                             || arg == "--tail" || arg == "--rate" || arg == "--block" || arg == "--bits"
                             || arg == "--bpm" || arg == "--midi" || arg == "--export-midi" || arg == "--seed"
                             || arg == "--pattern" || arg == "--preset" || arg == "--quality" || arg == "--transpose"
                             || arg == "--scl" || arg == "--kbm";

        if (takesValue)
        {
            // The next argument is the value whatever it begins with; that is how "--transpose -5"
            // gets its negative number.
            if (i + 1 >= args.size())
                return fail (arg + " needs a value");

            // One value each: a second would silently win over the first.
            const auto name = arg == "--output" ? juce::String ("-o") : arg;

            if (! given.insert (name).second)
                return fail (arg + " is given more than once");

            const auto value = args[++i];
            const auto number = parseNumber (value);
            const auto integer = parseInteger (value);

            // Both bounds are allowed. target is written only on success, and an empty string
            // means the value was accepted.
            const auto numberIn = [&] (double low, double high, double& target) -> juce::String
            {
                if (! number || *number < low || *number > high)
                    return arg + " '" + value + "' must be a number " + rangeText (low, high);

                target = *number;
                return {};
            };

            juce::String error;

            if (arg == "-o" || arg == "--output")
                options.output = workingFolder.getChildFile (value);
            else if (arg == "--midi")
                options.midiIn = workingFolder.getChildFile (value);
            else if (arg == "--scl")
                options.scale = workingFolder.getChildFile (value);
            else if (arg == "--kbm")
                options.keyboardMapping = workingFolder.getChildFile (value);
            else if (arg == "--export-midi")
                options.midiOut = workingFolder.getChildFile (value);
            else if (arg == "--preset")
            {
                // An empty options.preset means further down that no preset was named, so a blank
                // name has to be refused here. The trim serves the test; the name is stored as
                // typed.
                if (value.trim().isEmpty())
                    error = "--preset needs a name such as \"Bass/Iron Stepper\" (see --list-presets)";
                else
                    options.preset = value;
            }
            else if (arg == "--seed")
            {
                // Decimal digits only, and no more than an unsigned 64-bit number holds.
                const auto digits = value.toStdString();
                // parseInteger is too narrow for a seed. Reading into an unsigned type also
                // refuses a minus sign, so "-1" is an error and does not wrap to the largest seed.
                std::uint64_t seed = 0;
                const auto [end, problem] = std::from_chars (digits.data(), digits.data() + digits.size(), seed);

                if (digits.empty() || problem != std::errc() || end != digits.data() + digits.size())
                    error = "--seed '" + value + "' must be a whole number from 0 to 18446744073709551615";
                else
                    options.seed = seed;
            }
            else if (arg == "--quality")
            {
                if (value == "classic")  options.highQuality = false;
                else if (value == "hq")  options.highQuality = true;
                else error = "--quality '" + value + "' must be classic or hq";
            }
            else if (arg == "--pattern")
            {
                if (! integer || *integer < 1 || *integer > 16)
                    error = "--pattern '" + value + "' must be a whole number " + rangeText (1, 16);
                else
                    options.pattern = *integer;
            }
            else if (arg == "--transpose")
            {
                if (! integer || *integer < -24 || *integer > 24)
                    error = "--transpose '" + value + "' must be a whole number " + rangeText (-24, 24);
                else
                    options.transpose = *integer;
            }
            else if (arg == "--bars")
            {
                if (! integer || *integer < 1 || *integer > 1000)
                    error = "--bars '" + value + "' must be a whole number " + rangeText (1, 1000);
                else
                    options.bars = *integer;
            }
            else if (arg == "--block")
            {
                if (! integer || *integer < 1 || *integer > 8192)
                    error = "--block '" + value + "' must be a whole number " + rangeText (1, 8192);
                else
                    options.blockSize = *integer;
            }
            else if (arg == "--seconds")
            {
                double seconds = 0.0;
                error = numberIn (0.001, limits::longestRenderSeconds, seconds);
                // After a refused value this stores 0.0, but it goes no further: the error test
                // after the chain returns fresh options.
                options.seconds = seconds;
            }
            else if (arg == "--tail")
            {
                // No value stands for auto, which keeps it apart from a tail of 0 seconds.
                if (value == "auto")
                    options.tailSeconds.reset();
                else
                {
                    double tail = 0.0;
                    error = numberIn (0.0, limits::longestTailSeconds, tail);

                    // Replaces the message of numberIn, which would not mention auto. The 600 is
                    // written out, so it has to follow limits::longestTailSeconds.
                    if (error.isNotEmpty())
                        error = "--tail '" + value + "' must be 'auto' or a number of seconds " + rangeText (0, 600);

                    options.tailSeconds = tail;
                }
            }
            else if (arg == "--rate")
            {
                // The files' headers hold whole rates.
                if (! integer || *integer < 8000 || *integer > 192000)
                    error = "--rate '" + value + "' must be a whole number " + rangeText (8000, 192000);
                else
                    options.sampleRate = *integer;
            }
            else if (arg == "--bpm")
            {
                // The tempo parameter moves in whole steps.
                if (! integer || *integer < 40 || *integer > 240)
                    error = "--bpm '" + value + "' must be a whole number " + rangeText (40, 240);
                else
                    options.bpm = *integer;
            }
            else if (arg == "--bits")
            {
                bitsText = value;

                if (value == "16")       options.format = SampleFormat::int16;
                else if (value == "24")  options.format = SampleFormat::int24;
                else if (value == "32f") options.format = SampleFormat::float32;
                else error = "--bits '" + value + "' must be 16, 24 or 32f";
            }

            if (error.isNotEmpty())
                return fail (error);

            continue;
        }

        // A lone "-" is taken as a STATE name. Other unknown arguments that begin with a dash are
        // refused, so such a file has to be given with a folder, as in ./-x.
        if (arg == "--with-sequencer")    options.withSequencer = true;
        else if (arg == "--fill")         options.fill = true;
        else if (arg == "--chain")        options.chain = true;
        else if (arg == "--force")        options.force = true;
        else if (arg == "--quiet")        options.quiet = true;
        else if (arg.startsWith ("-") && arg != "-")
            return fail ("unknown option '" + arg + "'");
        else if (state)
            return fail ("more than one STATE given ('" + state->getFileName() + "' and '" + arg + "')");
        else
            state = workingFolder.getChildFile (arg);
    }

    // Together with the next test this leaves exactly one source, a file or a preset. It has to
    // wait for the end of the loop because either may come first.
    if (state && options.preset.isNotEmpty())
        return fail ("give a STATE file or --preset, not both");

    if (! state && options.preset.isEmpty())
        return fail ("no STATE file given");

    if (state)
        options.state = *state;

    if (options.output == juce::File() && options.midiOut == juce::File())
        return fail ("nothing to write: give -o OUT.wav and/or --export-midi OUT.mid");

    if (options.bars && options.seconds)
        return fail ("--bars and --seconds cannot both be given");

    if (options.withSequencer && options.midiIn == juce::File())
        return fail ("--with-sequencer needs --midi");

    if (options.keyboardMapping != juce::File() && options.scale == juce::File())
        return fail ("--kbm needs --scl");

    if (options.chain && options.pattern)
        return fail ("--pattern and --chain cannot both be given");

    // An imported MIDI file plays instead of the pattern, so a choice of pattern means nothing
    // unless the sequencer runs as well. The test above has ruled out both options at once, so the
    // message can name one.
    if ((options.chain || options.pattern) && options.midiIn != juce::File() && ! options.withSequencer)
        return fail (juce::String (options.chain ? "--chain" : "--pattern") + " with --midi needs --with-sequencer");

    if (options.output != juce::File())
    {
        const auto extension = options.output.getFileExtension().toLowerCase();

        if (extension != ".wav" && extension != ".flac")
            return fail (options.output.getFileName() + ": unknown output type '" + extension
                         + "' (use .wav or .flac)");

        if (extension == ".flac" && options.format == SampleFormat::float32)
            return fail (options.output.getFileName() + ": FLAC holds 16 or 24-bit integers, not --bits " + bitsText);
    }

    if (options.midiOut != juce::File())
    {
        const auto extension = options.midiOut.getFileExtension().toLowerCase();

        if (extension != ".mid" && extension != ".midi")
            return fail (options.midiOut.getFileName() + ": unknown MIDI file type '" + extension + "' (use .mid)");
    }

    const auto overwritesAnInput = [&] (const juce::File& target)
    {
        // Options not given are default Files, to which sameFile answers false, so they need no
        // test of their own. --force is not consulted and does not lift this refusal.
        return sameFile (target, options.state) || sameFile (target, options.midiIn);
    };

    if (overwritesAnInput (options.output) || overwritesAnInput (options.midiOut))
        return fail ("an output file would overwrite an input file");

    // The extension tests have already made the two names differ, so a match here means that links
    // lead both to one file.
    if (sameFile (options.output, options.midiOut))
        return fail ("-o and --export-midi name the same file");

    return { options, {} };
}

// Returns numStepsToPlay + 1 frames: the start of each step, the first at 0, and last the frame
// where the next step would begin, which ends the played part. sampleRate and bpm must be above
// zero; a bpm of 0 makes the step infinitely long and the countdown never ends. At 48000 Hz and
// 120 BPM a step is 48000 * 60 / 120 * 0.25 = 6000 frames, giving 0, 6000, 12000.
std::vector<std::int64_t> stepStartFrames (double sampleRate, double bpm, int numStepsToPlay)
{
    // The same double arithmetic as the clock, sample by sample, so that the frames agree
    // to the last rounding.
    const auto stepLength = sampleRate * 60.0 / bpm * 0.25;
    std::vector<std::int64_t> starts;
    starts.reserve ((size_t) numStepsToPlay + 1);
    double samplesUntilNextStep = 0.0;
    std::int64_t frame = 0;

    for (int step = 0; step <= numStepsToPlay; ++step)
    {
        // Counts whole frames until the step is due, so a start falls on the first frame at or
        // after its time. At 44100 Hz and 130 BPM a step lasts about 5088.46 frames and the starts
        // are 0, 5089, 10177. Multiplying and rounding would be shorter but could differ from the
        // clock by a frame.
        while (samplesUntilNextStep > 0.0)
        {
            samplesUntilNextStep -= 1.0;
            ++frame;
        }

        starts.push_back (frame);
        // Added, not assigned: the countdown ends between -1 and 0, and that remainder shortens
        // the next step, so the rounding does not pile up.
        samplesUntilNextStep += stepLength;
    }

    return starts;
}
}

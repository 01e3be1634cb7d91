// Part of the LV2 build. The framework writes the bundle's description from the plug-in
// itself, but it lists a choice's menu entries at 0, 0.25 … 1 while the plug-in takes and
// reports the choice's index, and it knows nothing of integer steps or units. It also writes
// an empty author e-mail and an unnamed preset that hosts list.
//
// This tool runs after the framework's: it writes every parameter's description again from
// the processor's own parameters, in the values the plug-in exchanges with a host, drops the
// empty e-mail and the unnamed preset, and replaces the files whole.
//
//     TarnwickLv2Describe <bundle folder>
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace
{
    // Shortest text that reads back as the same single-precision value.
    juce::String number (float value)
    {
        for (int digits = 6; digits <= 9; ++digits)
        {
            char text[32];
            std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);

            if (std::strtof (text, nullptr) == value)
                return text;
        }

        return juce::String (value);
    }

    juce::String quoted (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }

    // The LV2 units a host can show, by the label the parameter carries.
    std::optional<juce::String> unitFor (const juce::String& label)
    {
        static const std::map<juce::String, juce::String> units {
            { "Hz", "units:hz" }, { "dB", "units:db" }, { "ms", "units:ms" }, { "s", "units:s" },
            { "st", "units:semitone12TET" }, { "ct", "units:cent" }, { "BPM", "units:bpm" }, { "%", "units:pc" }
        };

        if (const auto found = units.find (label); found != units.end())
            return found->second;

        return std::nullopt;
    }

    juce::String describe (const juce::RangedAudioParameter& parameter)
    {
        const auto& range = parameter.getNormalisableRange();
        const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter);
        const auto isToggle = parameter.isBoolean();
        const auto isInteger = choice != nullptr || isToggle
                            || dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr
                            || (range.interval == 1.0f && std::floor (range.start) == range.start);

        juce::StringArray statements;
        statements.add ("a lv2:Parameter");
        statements.add ("rdfs:label " + quoted (parameter.getName (1024)));
        // A host shows a switch as one and steps whole numbers only when the range says so.
        statements.add (isToggle ? "rdfs:range atom:Bool" : (isInteger ? "rdfs:range atom:Int" : "rdfs:range atom:Float"));
        statements.add ("lv2:default " + number (parameter.convertFrom0to1 (parameter.getDefaultValue())));
        statements.add ("lv2:minimum " + number (range.start));
        statements.add ("lv2:maximum " + number (range.end));

        juce::StringArray properties;

        if (isInteger)
            properties.add ("lv2:integer");

        if (choice != nullptr || isToggle)
            properties.add ("lv2:enumeration");

        if (isToggle)
            properties.add ("lv2:toggled");

        if (! properties.isEmpty())
            statements.add ("lv2:portProperty " + properties.joinIntoString (" , "));

        if (const auto unit = unitFor (parameter.getLabel()))
            statements.add ("units:unit " + *unit);

        if (choice != nullptr || isToggle)
        {
            juce::StringArray points;
            const auto count = choice != nullptr ? choice->choices.size() : 2;

            for (int index = 0; index < count; ++index)
            {
                const auto text = choice != nullptr ? choice->choices[index]
                                                    : parameter.getText ((float) index, 1024);
                points.add ("[ rdfs:label " + quoted (text) + " ; rdf:value " + juce::String (index) + " ]");
            }

            statements.add ("lv2:scalePoint " + points.joinIntoString (" , "));
        }

        return "plug:" + parameter.getParameterID() + "\n\t" + statements.joinIntoString (" ;\n\t") + " .";
    }

    bool fail (const juce::String& message)
    {
        std::fprintf (stderr, "TarnwickLv2Describe: %s\n", message.toRawUTF8());
        return false;
    }

    // Blocks of the framework's Turtle files are separated by one empty line.
    juce::StringArray blocksOf (const juce::String& text)
    {
        juce::StringArray result;
        juce::String current;

        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line.isNotEmpty())
            {
                current += (current.isEmpty() ? "" : "\n") + line;
                continue;
            }

            if (current.isNotEmpty())
                result.add (current);

            current = {};
        }

        if (current.isNotEmpty())
            result.add (current);

        return result;
    }

    bool replaceWhole (const juce::File& file, const juce::String& text)
    {
        const juce::TemporaryFile temporary (file);

        if (! temporary.getFile().replaceWithText (text, false, false, "\n"))
            return fail ("cannot write " + temporary.getFile().getFullPathName());

        if (! temporary.overwriteTargetFileWithTemporary())
            return fail ("cannot replace " + file.getFullPathName());

        return true;
    }

    bool rewriteDescription (const juce::File& file, const juce::AudioProcessor& processor)
    {
        std::map<juce::String, const juce::RangedAudioParameter*> parameters;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
                parameters[ranged->getParameterID()] = ranged;

        if (parameters.size() != (size_t) processor.getParameters().size())
            return fail ("every parameter must have an ID and a range");

        auto blocks = blocksOf (file.loadFileAsString());
        size_t written = 0;

        for (auto& block : blocks)
        {
            const auto firstLine = block.upToFirstOccurrenceOf ("\n", false, false);

            if (firstLine.startsWith ("plug:") && block.contains ("\n\ta lv2:Parameter ;"))
            {
                const auto found = parameters.find (firstLine.fromFirstOccurrenceOf ("plug:", false, false).trim());

                if (found == parameters.end())
                    return fail ("the description names a parameter the plug-in lacks: " + firstLine);

                block = describe (*found->second);
                ++written;
            }

            // An empty e-mail address reads as the bundle's own folder.
            block = block.replace ("\t\tfoaf:mbox <> ;\n", "");
        }

        if (written != parameters.size())
            return fail ("the description lists " + juce::String ((int) written) + " of the plug-in's "
                         + juce::String ((int) parameters.size()) + " parameters");

        return replaceWhole (file, blocks.joinIntoString ("\n\n") + "\n");
    }

    // The framework lists one preset per program, by number ("...:preset1" is program 0), and
    // writes each label as it is; the labels are written again, quoted as Turtle asks.
    bool rewriteManifest (const juce::File& file, juce::AudioProcessor& processor)
    {
        auto blocks = blocksOf (file.loadFileAsString());
        int presets = 0;

        for (auto& block : blocks)
        {
            if (! block.contains ("a pset:Preset"))
                continue;

            const auto number = block.fromFirstOccurrenceOf (":preset", false, false).initialSectionContainingOnly ("0123456789");
            const auto program = number.getIntValue() - 1;
            const auto name = processor.getProgramName (program);

            if (number.isEmpty() || name.isEmpty() || ! juce::isPositiveAndBelow (program, processor.getNumPrograms()))
                return fail ("a preset in the manifest names no program: " + block.upToFirstOccurrenceOf ("\n", false, false));

            juce::StringArray lines;
            lines.addLines (block);

            for (auto& line : lines)
                if (line.trimStart().startsWith ("rdfs:label "))
                    line = line.upToFirstOccurrenceOf ("rdfs:label ", true, false) + quoted (name) + " ;";

            block = lines.joinIntoString ("\n");
            ++presets;
        }

        if (presets != processor.getNumPrograms())
            return fail ("the manifest lists " + juce::String (presets) + " of " + juce::String (processor.getNumPrograms()) + " programs");

        return replaceWhole (file, blocks.joinIntoString ("\n\n") + "\n");
    }

    // The framework lists the UI's ui:noUserResize as extension data and opts:interface as a
    // feature; they are the other way round. The window asks the host for every size it takes
    // (the scale menu), so the host must not offer its own resizing: that is said again in the
    // manifest, which hosts read without loading ui.ttl.
    bool rewriteUi (const juce::File& file)
    {
        auto text = file.loadFileAsString();
        const juce::String extensionData = "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;";
        const juce::String features = "\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;";

        if (! text.contains (extensionData) || ! text.contains (features))
            return fail ("ui.ttl is not laid out as expected");

        text = text.replace (extensionData, "\t\topts:interface ,\n\t\tui:resize ;")
                   .replace (features, "\t\tui:resize ,\n\t\tui:noUserResize ,\n\t\topts:options ;");
        return replaceWhole (file, text);
    }

    bool declareFixedSizeUi (const juce::File& manifest)
    {
        auto blocks = blocksOf (manifest.loadFileAsString());
        auto found = false;

        for (auto& block : blocks)
        {
            if (block.contains ("\ta ui:X11UI ;") && block.contains ("\trdfs:seeAlso <ui.ttl> ."))
            {
                block = block.replace ("\trdfs:seeAlso <ui.ttl> .", "\tlv2:optionalFeature ui:noUserResize ;\n\trdfs:seeAlso <ui.ttl> .");
                found = true;
            }
        }

        return found ? replaceWhole (manifest, blocks.joinIntoString ("\n\n") + "\n") : fail ("the manifest names no X11 UI");
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: TarnwickLv2Describe <bundle folder>\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File bundle { juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])) };
    const auto description = bundle.getChildFile ("dsp.ttl");
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    if (! description.existsAsFile() || ! manifest.existsAsFile())
    {
        fail ("no dsp.ttl and manifest.ttl in " + bundle.getFullPathName());
        return 1;
    }

    const auto processor = std::make_unique<KorvaneAudioProcessor>();
    return rewriteDescription (description, *processor) && rewriteManifest (manifest, *processor)
               && rewriteUi (bundle.getChildFile ("ui.ttl")) && declareFixedSizeUi (manifest) ? 0 : 1;
}

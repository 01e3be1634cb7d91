/*
 * Lets the user choose a tuning from a menu, a file dialog or files dropped on the window, and
 * shows the tuning in use on its button. All three ways of loading files end in loadTuningFiles,
 * which reads and checks everything before it hands the result to the processor, then notes it in
 * the recent list. The button follows the processor's tuning version, so it also catches changes
 * made elsewhere.
 */
#include "editor/PluginEditor.h"
#include "components/TitleRowStyle.h"
#include "state/UserFolders.h"

using namespace tarnwick;

namespace
{
    constexpr int maxRecentTunings = 8;

    // The tunings loaded last, newest first: a .scl path, and a .kbm path after a tab.
    juce::File recentTuningsFile()   { return userConfigFolder().getChildFile ("RecentTunings.txt"); }

    juce::StringArray recentTunings()
    {
        juce::StringArray lines;

        // A missing file, or one of 64 KB or more, simply gives an empty list.
        if (const auto file = recentTuningsFile(); file.existsAsFile() && file.getSize() < 65536)
            lines.addLines (file.loadFileAsString());

        lines.removeEmptyStrings();
        lines.removeRange (maxRecentTunings, lines.size());
        return lines;
    }

    void rememberTuning (const juce::File& scale, const juce::File& mapping)
    {
        const auto line = scale.getFullPathName() + (mapping != juce::File() ? "\t" + mapping.getFullPathName() : juce::String());
        auto lines = recentTunings();
        // Removing an equal line first moves a reloaded tuning to the top instead of listing it
        // twice. With eight other lines present the insert makes nine, and the trim drops the
        // oldest. The same scale with another mapping is a different line and keeps its own place.
        lines.removeString (line);
        lines.insert (0, line);
        lines.removeRange (maxRecentTunings, lines.size());

        // A list that cannot be written is no reason to refuse the tuning.
        const auto file = recentTuningsFile();
        file.getParentDirectory().createDirectory();
        [[maybe_unused]] const auto written = file.replaceWithText (lines.joinIntoString ("\n") + "\n");
    }

    std::optional<juce::String> readTuningFile (const juce::File& file, juce::String& problem)
    {
        juce::MemoryBlock bytes;

        // Existence and size are tested before loading, so an oversized file is never read into
        // memory. On failure the caller gets no text and finds the reason in problem.
        if (! file.existsAsFile() || file.getSize() > (juce::int64) maxTuningFileBytes || ! file.loadFileAsData (bytes))
        {
            problem = file.getFileName() + ": cannot be read, or is larger than 1 MB";
            return {};
        }

        return tuningFileText (bytes.getData(), bytes.getSize());
    }
}

void KorvaneAudioProcessorEditor::setupTuning()
{
    titleRow::styleButton (tuningButton);
    tuningButton.setTooltip (juce::String::fromUTF8 ("Stämning: ladda en Scala-skala (.scl) och gärna en tangentmappning (.kbm), "
                                                     "eller släpp filerna på fönstret. 12-TET är tolv lika steg."));
    tuningButton.onClick = [this] { showTuningMenu(); };
    content.addAndMakeVisible (tuningButton);

    // A replaceable callback, which loadTuningFiles checks before calling. The box is
    // asynchronous, so loadTuningFiles returns without waiting for it to be closed.
    reportTuningProblem = [] (const juce::String& problem)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "TUNING", problem);
    };
}

void KorvaneAudioProcessorEditor::refreshTuning()
{
    const auto version = audioProcessor.getTuningVersion();

    // The timer calls this on every tick; an unchanged version ends it before the tuning is
    // fetched.
    if (version == shownTuningVersion)
        return;

    shownTuningVersion = version;
    const auto tuning = audioProcessor.getTuning();
    // The scale's own description comes first, then the tuning's name; with no tuning the button
    // reads 12-TET and is unlit.
    const auto description = tuning ? (tuning->scale.description.isNotEmpty() ? tuning->scale.description : tuning->name) : juce::String();
    tuningButton.setButtonText (tuning ? description.toUpperCase() : juce::String ("12-TET"));
    tuningButton.setToggleState (tuning.has_value(), juce::dontSendNotification);
}

void KorvaneAudioProcessorEditor::showTuningMenu()
{
    juce::PopupMenu menu;
    const auto tuned = audioProcessor.getTuning().has_value();
    // The menu returns at once and its choice comes later, when the editor may be gone. Each
    // action is therefore wrapped with a SafePointer, which turns null when the editor is deleted,
    // and then does nothing.
    const auto later = [safeThis = juce::Component::SafePointer<KorvaneAudioProcessorEditor> (this)] (auto action)
    {
        return [safeThis, action]
        {
            if (safeThis != nullptr)
                action (*safeThis);
        };
    };

    menu.addItem ("Load scale (.scl)...", later ([] (KorvaneAudioProcessorEditor& e) { e.chooseTuningFile (false); }));
    // Greyed out without a tuning, since a mapping alone needs a scale to apply to.
    menu.addItem ("Load keyboard mapping (.kbm)...", tuned, false, later ([] (KorvaneAudioProcessorEditor& e) { e.chooseTuningFile (true); }));

    if (const auto recent = recentTunings(); ! recent.isEmpty())
    {
        menu.addSectionHeader ("RECENT");

        for (const auto& line : recent)
        {
            // A line without a tab is a scale alone, and upToFirstOccurrenceOf then returns all of
            // it. With a tab, "a.scl" and "b.kbm" show as "a.scl + b.kbm". Both files are captured
            // by value because the list is gone by the time an item is chosen.
            const auto scale = juce::File (line.upToFirstOccurrenceOf ("\t", false, false));
            const auto mapping = line.containsChar ('\t') ? juce::File (line.fromFirstOccurrenceOf ("\t", false, false)) : juce::File();
            menu.addItem (scale.getFileName() + (mapping != juce::File() ? " + " + mapping.getFileName() : juce::String()),
                          later ([scale, mapping] (KorvaneAudioProcessorEditor& e) { e.loadTuningFiles (scale, mapping); }));
        }
    }

    menu.addSeparator();
    // Ticked while no tuning is loaded. The action only clears the processor's tuning; the
    // button's text follows at the next timer tick.
    menu.addItem ("12-TET (reset)", true, ! tuned, later ([] (KorvaneAudioProcessorEditor& e) { e.audioProcessor.setTuning ({}); }));
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (tuningButton));
}

void KorvaneAudioProcessorEditor::chooseTuningFile (bool mapping)
{
    // Kept in a member because launchAsync returns immediately and the chooser must outlive the
    // open dialog.
    tuningChooser = std::make_unique<juce::FileChooser> (mapping ? "Load a keyboard mapping" : "Load a Scala scale", juce::File(),
                                                         mapping ? "*.kbm" : "*.scl");
    tuningChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safeThis = juce::Component::SafePointer<KorvaneAudioProcessorEditor> (this), mapping] (const juce::FileChooser& chooser)
                                {
                                    const auto file = chooser.getResult();

                                    // A cancelled dialog gives an empty file, which must not reach
                                    // loadTuningFiles as if it were a choice.
                                    if (safeThis == nullptr || file.getFullPathName().isEmpty())
                                        return;

                                    if (mapping)
                                        safeThis->loadTuningFiles ({}, file);
                                    else
                                        safeThis->loadTuningFiles (file, {});
                                });
}

// A scale alone, a scale with its mapping, or a mapping for the scale that plays.
bool KorvaneAudioProcessorEditor::loadTuningFiles (const juce::File& scale, const juce::File& mapping)
{
    // An empty problem means all is well so far: each later stage runs only then, and the first
    // failure is the one reported. The processor is touched only after everything has been read,
    // so a failed load leaves the present tuning playing.
    juce::String problem, scaleText, mappingText, name;
    const auto current = audioProcessor.getTuning();

    if (scale != juce::File())
    {
        if (const auto text = readTuningFile (scale, problem))
            scaleText = *text;

        name = scale.getFileNameWithoutExtension();
    }
    else if (current)
    {
        // The processor keeps the scale's text, so a new mapping can be joined to it without
        // finding the original file again.
        scaleText = current->scaleText;
        name = current->name;
    }
    else
    {
        problem = "a keyboard mapping needs a scale: load the .scl first";
    }

    if (problem.isEmpty() && mapping != juce::File())
        if (const auto text = readTuningFile (mapping, problem))
            mappingText = *text;

    if (problem.isEmpty())
    {
        // mappingText is empty when no mapping was given, so loading a scale alone does not carry
        // over the mapping of the tuning before it.
        auto reading = readTuning (name, scaleText, mappingText);

        if (reading.contents)
        {
            audioProcessor.setTuning (std::move (reading.contents));
            rememberTuning (scale != juce::File() ? scale : juce::File(), mapping);
            // Updates the button now instead of at the next tick.
            refreshTuning();
            return true;
        }

        // The start of the error tells which text failed, and the part up to the first comma is
        // replaced by the file's name: "scale, xyz" for a.scl becomes "a.scl: xyz". A scale taken
        // from the present tuning has no file, so no name is put in front.
        const auto& culprit = reading.error.startsWith ("scale") ? scale : mapping;
        problem = (culprit != juce::File() ? culprit.getFileName() + ": " : juce::String()) + reading.error.fromFirstOccurrenceOf (", ", false, false);
    }

    if (reportTuningProblem)
        reportTuningProblem (problem);

    return false;
}

bool KorvaneAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One matching file is enough to accept the drag; filesDropped passes over the rest.
    for (const auto& path : files)
        if (path.endsWithIgnoreCase (".scl") || path.endsWithIgnoreCase (".kbm"))
            return true;

    return false;
}

void KorvaneAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    juce::File scale, mapping;

    for (const auto& path : files)
    {
        // The first file of each kind wins: dropping a.scl, b.scl and c.kbm loads a.scl with
        // c.kbm. A .kbm alone goes on with an empty scale, and so applies to the scale in use.
        if (path.endsWithIgnoreCase (".scl") && scale == juce::File())
            scale = juce::File (path);
        else if (path.endsWithIgnoreCase (".kbm") && mapping == juce::File())
            mapping = juce::File (path);
    }

    if (scale != juce::File() || mapping != juce::File())
        loadTuningFiles (scale, mapping);
}

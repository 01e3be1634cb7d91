/*
 * Keeps three patterns apart: the selected one, held by a host parameter; the current one, which
 * plays or stands first while stopped; and the edited one, whose steps and length the window
 * shows. Pastes, clears, renames and chain edits build a changed copy of a snapshot or a fresh
 * one, then go through recordPatternEdit(), which applies the difference and files both sides in
 * the history. Names sit outside the sequencer under a lock of their own.
 */
#include "processor/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    // A negative index turns into a huge unsigned number, so the one comparison covers both ends.
    bool isValidPattern (int index) noexcept  { return (unsigned) index < (unsigned) numPatterns; }
}

int KorvaneAudioProcessor::getSelectedPattern() const noexcept
{
    // The parameter counts from 1: a value of 3 gives index 2. The clamp keeps the result usable
    // as an index.
    return juce::jlimit (0, numPatterns - 1, juce::roundToInt (plainValue (patternValue)) - 1);
}

void KorvaneAudioProcessor::selectPattern (int index, bool immediately)
{
    if (! isValidPattern (index))
        return;

    if (auto* parameter = parameters.getParameter (SequencerParameterIds::pattern))
    {
        parameter->beginChangeGesture();
        // Index 0 goes out as 1, the reverse of getSelectedPattern().
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) (index + 1)));
        parameter->endChangeGesture();
    }

    if (immediately)
        sequencer.requestJump();

    // Stopped, the pattern is the current one at once; playing, the window goes on showing
    // the one that plays until the new one takes over.
    sequencer.setEditedPattern (getPlayingStep() >= 0 ? sequencer.playingPattern() : index, true);
    showEditedLength();
}

// A playing pattern comes first; stopped, chain mode gives the chain's first entry, and an empty
// chain falls back to the selected pattern.
int KorvaneAudioProcessor::getCurrentPattern() const noexcept
{
    if (getPlayingStep() >= 0)
        return sequencer.playingPattern();

    if (sequencer.chainMode() && sequencer.chainSize() > 0)
        return sequencer.chainEntry (0).pattern;

    return getSelectedPattern();
}

int KorvaneAudioProcessor::getEditedPattern() const noexcept
{
    return sequencer.editFollowsPlaying() ? getCurrentPattern() : sequencer.editedPattern();
}

void KorvaneAudioProcessor::editPattern (int index)
{
    if (! isValidPattern (index))
        return;

    // True only for the current pattern: choosing another one stops the window from following what
    // plays.
    sequencer.setEditedPattern (index, index == getCurrentPattern());
    showEditedLength();
}

void KorvaneAudioProcessor::followCurrentPattern()
{
    // What the window last showed; the edited pattern itself already follows.
    if (! isEditHeld() && sequencer.editedPattern() != getCurrentPattern())
        editPattern (getCurrentPattern());
}

void KorvaneAudioProcessor::showEditedLength()
{
    auto* parameter = parameters.getParameter (SequencerParameterIds::length);
    const auto length = getPatternLength();

    // A length already shown is left alone, which spares the host a needless notification.
    if (parameter == nullptr || juce::roundToInt (plainValue (lengthValue)) == length)
        return;

    // The parameter only shows the length here; it must not write it into another pattern
    // should the edited one change meanwhile.
    const LengthFollower::Mirror mirror (lengthFollower);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) length));
}

// A step counts as used if it is on, has a note or holds a finite lock; NaN marks a free slot.
// Trig settings, length and name are not looked at.
bool KorvaneAudioProcessor::isPatternEmpty (int index) const noexcept
{
    if (! isValidPattern (index))
        return true;

    for (const auto& step : sequencer.patternAt (index).steps)
    {
        if (step.active.load (std::memory_order_relaxed) || step.chord.load (std::memory_order_relaxed) != 0)
            return false;

        for (const auto& lock : step.locks)
            if (std::isfinite (lock.load (std::memory_order_relaxed)))
                return false;
    }

    return true;
}

juce::String KorvaneAudioProcessor::cleanPatternName (const juce::String& name)
{
    juce::String clean;

    // Control characters are dropped and do not count towards the limit. The cut can leave a blank
    // at the end, hence the second trim.
    for (auto c : name.trim())
        if (c >= 0x20 && c != 0x7f && clean.length() < maxPatternNameLength)
            clean += juce::String::charToString (c);

    return clean.trim();
}

juce::String KorvaneAudioProcessor::getPatternName (int index) const
{
    if (! isValidPattern (index))
        return {};

    const std::scoped_lock sl (patternNamesLock);
    return patternNames[(size_t) index];
}

void KorvaneAudioProcessor::setPatternNameNow (int index, const juce::String& name)
{
    if (! isValidPattern (index))
        return;

    const std::scoped_lock sl (patternNamesLock);
    // Cleaned here as well, so that a name from any caller keeps the limit.
    patternNames[(size_t) index] = cleanPatternName (name);
}

//==============================================================================
bool KorvaneAudioProcessor::recordPatternEdit (const PatternSnapshot& before, PatternSnapshot after, int step, bool editsChain)
{
    // Chain fields equal to the old ones make applyPatternChange() pass them by. Without this,
    // clearing a pattern would put the fresh snapshot's chain in place of the real one.
    if (! editsChain)
    {
        after.chain = before.chain;
        after.chainMode = before.chainMode;
        after.chainLoops = before.chainLoops;
    }

    // Pasting or clearing a pattern leaves the key and scale as they are.
    after.key = before.key;
    after.scale = before.scale;
    after.scaleLock = before.scaleLock;

    // Held over the change and the capture after it, so an undo cannot step in between.
    const std::scoped_lock change (patternChangeLock);
    const auto generation = patternHistory.getGeneration();
    applyPatternChange (before, after);
    // Captured afresh, so that a redo brings back what the pattern really took, a cleaned name for
    // instance.
    return patternHistory.add ({ before, capturePattern (after.pattern), step }, generation);
}

void KorvaneAudioProcessor::copyPattern (int index)
{
    if (isValidPattern (index))
        patternClipboard = capturePattern (index);
}

bool KorvaneAudioProcessor::pastePattern (int index)
{
    if (! isValidPattern (index) || ! patternClipboard)
        return false;

    // A copy, so the clipboard can be pasted again. Its pattern number must become the target's,
    // since applyPatternChange() writes to that one.
    auto after = *patternClipboard;
    after.pattern = index;
    after.seed = sequencer.getSeed();    // the dice belong to the state, not to a pattern
    return recordPatternEdit (capturePattern (index), after, 0);
}

bool KorvaneAudioProcessor::clearPattern (int index)
{
    if (! isValidPattern (index))
        return false;

    PatternSnapshot after;
    after.pattern = index;
    after.seed = sequencer.getSeed();

    // Any finite value left here, zero included, would count as a lock.
    for (auto& step : after.steps)
        step.locks.fill (std::numeric_limits<float>::quiet_NaN());

    return recordPatternEdit (capturePattern (index), after, 0);
}

bool KorvaneAudioProcessor::renamePattern (int index, const juce::String& name)
{
    if (! isValidPattern (index))
        return false;

    auto after = capturePattern (index);
    after.name = cleanPatternName (name);
    return recordPatternEdit (capturePattern (index), after, 0);
}

bool KorvaneAudioProcessor::copyStep (int fromPattern, int fromStep, int toPattern, int toStep)
{
    if (! isValidPattern (fromPattern) || ! isValidPattern (toPattern)
         || (unsigned) fromStep >= (unsigned) numSteps || (unsigned) toStep >= (unsigned) numSteps)
        return false;

    return pasteStep (toPattern, toStep, capturePattern (fromPattern).steps[(size_t) fromStep]);
}

bool KorvaneAudioProcessor::pasteStep (int toPattern, int toStep, const PatternSnapshot::Step& step)
{
    if (! isValidPattern (toPattern) || (unsigned) toStep >= (unsigned) numSteps)
        return false;

    auto after = capturePattern (toPattern);
    after.steps[(size_t) toStep] = step;
    return recordPatternEdit (capturePattern (toPattern), after, toStep);
}

bool KorvaneAudioProcessor::editChain (const std::vector<ChainEntry>& chain, bool mode, bool loops)
{
    const auto before = capturePattern();
    auto after = before;
    // Entries beyond maxChainEntries are dropped without notice.
    after.chain.assign (chain.begin(), chain.begin() + (std::ptrdiff_t) std::min<size_t> (chain.size(), maxChainEntries));

    for (auto& entry : after.chain)
        entry = unpackChainEntry (packChainEntry (entry));    // held to range, as the chain holds it

    after.chainMode = mode;
    after.chainLoops = loops;
    return recordPatternEdit (before, after, 0, true);
}

//==============================================================================
std::vector<ChainEntry> KorvaneAudioProcessor::getChain() const
{
    std::vector<ChainEntry> entries;

    for (int i = 0, size = sequencer.chainSize(); i < size; ++i)
        entries.push_back (sequencer.chainEntry (i));

    return entries;
}

void KorvaneAudioProcessor::setChain (const std::vector<ChainEntry>& entries)
{
    sequencer.setChain (entries.data(), (int) std::min<size_t> (entries.size(), maxChainEntries));
}

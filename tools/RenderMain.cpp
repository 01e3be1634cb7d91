#include "render/RenderCommand.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // The parameter state runs a timer, so the message system must exist, though no window opens.
    const juce::ScopedJuceInitialiser_GUI framework;

    tarnwick::render::removeTemporariesOnInterrupt();

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return tarnwick::render::runRenderCommand (args, { std::cout, std::cerr, isatty (STDERR_FILENO) != 0 });
}

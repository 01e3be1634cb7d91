#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The parameter state runs a timer, so the framework's message system must exist.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override     { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override  { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

int main (int argc, char** argv)
{
    // Settings the windows keep per user (the window scale) go to a folder of this run's own,
    // never to the user's.
    char configHome[] = "/tmp/tarnwick-test-config-XXXXXX";

    if (::mkdtemp (configHome) == nullptr || ::setenv ("XDG_CONFIG_HOME", configHome, 1) != 0)
        return 1;

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const auto result = RUN_ALL_TESTS();
    juce::File (configHome).deleteRecursively();
    return result;
}

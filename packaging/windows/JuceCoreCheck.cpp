// juce_core on Windows: version, the system, a thread, and a file under a
// folder named in three scripts (UTF-8 through JUCE's wide-character calls).

#include <juce_core/juce_core.h>

#include <cstdio>

int main()
{
    std::printf("%s on %s\n", juce::SystemStats::getJUCEVersion().toRawUTF8(),
                juce::SystemStats::getOperatingSystemName().toRawUTF8());

    std::atomic<bool> ran { false };
    juce::Thread::launch([&ran] { ran = true; });
    for (int i = 0; i < 500 && !ran; ++i)
        juce::Thread::sleep(10);

    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile(juce::CharPointer_UTF8("quillon-check J\xc3\xb6rg \xd0\x94\xd0\xbe\xd0\xba"));
    const auto file = folder.getChildFile("set.txt");
    const bool written = folder.createDirectory() && file.replaceWithText("line\r\n");
    const bool readBack = file.loadFileAsString() == "line\r\n";
    folder.deleteRecursively();

    std::printf("thread: %s, UTF-8 folder: %s\n", ran ? "ran" : "did not run",
                written && readBack ? "written and read" : "failed");
    return ran && written && readBack ? 0 : 1;
}

// The program's start: the library creates the application object and runs
// the message loop. Started as a worker (see batch/Worker.h), the same
// program converts the window's files in a process of their own instead.

#include "app/QuillonApplication.h"

#include <cstdlib>

JUCE_CREATE_APPLICATION_DEFINE(QuillonApplication)

extern "C" JUCE_MAIN_FUNCTION
{
#if JUCE_WINDOWS && !defined(_CONSOLE)
    const int argc = __argc;
    char** const argv = __argv;
#endif
    if (isWorkerInvocation(argc, argv))
        return runWorker(argv[2], realConverter());
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(JUCE_MAIN_FUNCTION_ARGS);
}

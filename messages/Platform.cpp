#include "messages/Platform.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

bool localTimeOf(std::time_t t, std::tm& local)
{
#if defined(_WIN32)
    return localtime_s(&local, &t) == 0;
#else
    return localtime_r(&t, &local) != nullptr;
#endif
}

void flushToDisk(std::FILE* file)
{
    std::fflush(file);
#if defined(_WIN32)
    _commit(_fileno(file));
#else
    fsync(fileno(file));
#endif
}

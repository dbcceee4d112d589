// A worker double for the batch tests: the real worker, except that a file
// whose name holds "crash" ends the process after its first message and one
// whose name holds "hang" never comes back.

#include "batch/Worker.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char* argv[])
{
    if (argc != 3 || std::strcmp(argv[1], kWorkerArgument) != 0)
        return 2;
    const FileConverter real = realConverter();
    return runWorker(argv[2], [real](PrintMsgI& sink, const std::string& in, const std::string& out,
                                     const ConversionRequest& request, const std::function<bool()>& shouldAbandon) {
        if (in.find("crash") != std::string::npos)
        {
            sink.printMsg("==========\nSOFA filename: %s\n", in.c_str());
            std::abort();
        }
        if (in.find("hang") != std::string::npos)
        {
            sink.printMsg("==========\nSOFA filename: %s\n", in.c_str());
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return real(sink, in, out, request, shouldAbandon);
    });
}

// Converts one SOFA file with the report on and prints the conversion's
// messages: the Python check of the report files runs it.
//   report_convert SOFA OUT TREATMENT   (TREATMENT: none, crop or minphase)

#include "messages/MessageText.h"
#include "messages/TextSink.h"
#include "convert/ConvertSofaFile.h"
#include "convert/Treatment.h"

#include <cstdio>

namespace
{
class PrintingSink : public TextSink
{
    void take(const std::string& message) override { std::fputs(message.c_str(), stdout); }
};
} // namespace

int main(int argc, char** argv)
{
    Treatment treatment = kDefaultTreatment;
    if (argc != 4 || !parseTreatment(argv[3], treatment))
    {
        std::fprintf(stderr, "usage: report_convert SOFA OUT none|crop|minphase\n");
        return 2;
    }
    PrintingSink sink;
    ConversionRequest request;
    request.treatment = treatment;
    request.options.writeReport = true;
    return convertFile(sink, argv[1], argv[2], request).converted() ? 0 : 1;
}

// Converts one SOFA file with the report on and prints the conversion's
// messages: the Python check of the report files runs it.
//   report_convert SOFA OUT TREATMENT [MAPPING]
//   (TREATMENT: none, crop or minphase; MAPPING: nearest or interpolate)

#include "messages/MessageText.h"
#include "messages/TextSink.h"
#include "convert/ConvertSofaFile.h"
#include "convert/Mapping.h"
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
    ConversionRequest request;
    if ((argc != 4 && argc != 5) || !parseTreatment(argv[3], request.treatment)
        || (argc == 5 && !parseMapping(argv[4], request.options.mapping)))
    {
        std::fprintf(stderr, "usage: report_convert SOFA OUT none|crop|minphase [nearest|interpolate]\n");
        return 2;
    }
    PrintingSink sink;
    request.options.writeReport = true;
    return convertFile(sink, argv[1], argv[2], request).converted() ? 0 : 1;
}

#include "batch/WorkerProtocol.h"

#include <cstdlib>

namespace workerprotocol
{
std::string jobRecord(const Job& job)
{
    std::string text(1, kJob);
    for (const std::string& field :
         { job.inPath, job.outPath, std::to_string(toProcOption(job.request.treatment)),
           std::to_string(job.request.cropThreshold), std::string(job.request.options.writeReport ? "1" : "0"),
           std::string(job.request.options.shareCores ? "1" : "0"), std::to_string(job.request.options.outputRate),
           std::to_string(static_cast<std::int32_t>(job.request.options.normalization)),
           std::string(job.request.options.lenient ? "1" : "0") })
    {
        text += field;
        text += '\0';
    }
    return text;
}

bool jobFromFields(const std::vector<std::string>& fields, Job& job)
{
    if (fields.size() != kJobFields)
        return false;
    job.inPath = fields[0];
    job.outPath = fields[1];
    job.request = ConversionRequest::fromSettings(std::atoi(fields[2].c_str()), std::atoi(fields[3].c_str()));
    job.request.options.writeReport = fields[4] == "1";
    job.request.options.shareCores = fields[5] == "1";
    job.request.options.outputRate = std::atoi(fields[6].c_str());
    job.request.options.normalization = normalizationOf(std::atoi(fields[7].c_str()));
    job.request.options.lenient = fields[8] == "1";
    return true;
}

std::string record(char kind, const std::string& text)
{
    std::string bytes(1, '\0');
    bytes += kind;
    bytes += text;
    bytes += '\0';
    return bytes;
}

std::vector<OutputParser::Piece> OutputParser::feed(const char* data, std::size_t size)
{
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        if (!inRecord)
        {
            if (c != '\0')
            {
                text += c;
                continue;
            }
            if (!text.empty())
                pieces.push_back({ 0, std::move(text) });
            text.clear();
            inRecord = true;
            kind = 0;
        }
        else if (kind == 0)
            kind = c;
        else if (c != '\0')
            text += c;
        else
        {
            pieces.push_back({ kind, std::move(text) });
            text.clear();
            inRecord = false;
        }
    }
    // Other output goes on as it comes.
    if (!inRecord && !text.empty())
    {
        pieces.push_back({ 0, std::move(text) });
        text.clear();
    }
    return pieces;
}
} // namespace workerprotocol

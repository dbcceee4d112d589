// The set's two files: the data file of big-endian 32-bit floats (optionally
// scrambled) and the text header with CR LF line ends.
// Both are completed under temporaries (files/StagedFiles.h) before either
// replaces a file.

#include "hrtf/HrtfSet.h"

#include "messages/FormatString.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t kKeySeed = 0x4B;

std::uint32_t nextKey(std::uint32_t key)
{
    const bool carry = (key & (1u << 13)) != 0;
    key = static_cast<std::uint32_t>(key << 1);
    return carry ? key ^ kKeySeed : key;
}

// Byte-order conversion between the in-memory floats and the file's
// big-endian words; applying it twice restores the floats.
class ByteOrderOps
{
public:
    void toBigEndianInPlace(float* words, std::size_t count) const
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        (void)words;
        (void)count;
#else
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint32_t word;
            std::memcpy(&word, words + i, sizeof word);
            word = __builtin_bswap32(word);
            std::memcpy(words + i, &word, sizeof word);
        }
#endif
    }
};

// XORs the stored bytes of word i with k(i), least significant key byte
// against the first stored byte. Self-inverse. key is k of the first word
// given; the key of the word after the last is returned, so that a file can be
// scrambled piece by piece.
std::uint32_t scrambleStoredWords(float* words, std::size_t count, std::uint32_t key)
{
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] ^= static_cast<unsigned char>(key >> (8 * b));
        key = nextKey(key);
    }
    return key;
}

// Words converted per fwrite call: the set's own floats are never touched.
constexpr std::size_t kWordsPerWrite = 16384;

// The fields that the writers index must agree with their vectors (they are
// public, so an owner could have changed them after construction).
std::string shapeError(const HrtfSet& set)
{
    const bool countsValid = set.numElev >= 0 && set.numHrtf >= 0 && set.hrtfSize >= 0;
    const bool shapeValid =
        countsValid && set.elevs.size() >= static_cast<std::size_t>(set.numElev)
        && set.numAz.size() >= static_cast<std::size_t>(set.numElev)
        && set.data.size() == static_cast<std::size_t>(set.numHrtf) * static_cast<std::size_t>(set.hrtfSize)
        && (!(set.flags & ITD_extracted) || set.itds.size() >= static_cast<std::size_t>(set.numHrtf));
    if (shapeValid)
        return {};
    return formatString("HRTF set for '%s' does not match its sizes (%d rings, %d HRTFs of %d floats, %zu stored)\n",
                        set.path.c_str(), set.numElev, set.numHrtf, set.hrtfSize, set.data.size());
}

// The two files of a set, for the messages about them.
enum class SetFile
{
    data,
    header
};

std::string pathOf(const HrtfSet& set, SetFile which)
{
    return which == SetFile::data ? set.path : set.path + ".txt";
}

std::string cantCreate(SetFile which, const std::string& path)
{
    return which == SetFile::data ? formatString("Can't create HRTF data file %s\n", path.c_str())
                                  : formatString("Can't create header file %s\n", path.c_str());
}

// The failed write's message, naming the system's reason.
std::string writeFailure(SetFile which, const std::string& path, const std::string& cause)
{
    return which == SetFile::data ? formatString("Error writing '%s' (%s)\n", path.c_str(), cause.c_str())
                                  : formatString("Error writing header file %s (%s)\n", path.c_str(), cause.c_str());
}

// One file of the set, complete under its temporary in files. The header's
// old file goes before anything of the group is put in place.
bool stageFile(HrtfSet& set, StagedFiles& files, SetFile which)
{
    const std::string path = pathOf(set, which);
    std::FILE* stream = files.stage(path, which == SetFile::header);
    if (stream == nullptr)
    {
        set.takeFailure(files.failure());
        return false;
    }
    const bool streamed =
        which == SetFile::data ? set.writeDataStream(stream, path) : set.writeHeaderStream(stream, path);
    const bool closed = files.close(stream);
    if (streamed && !closed)
        set.takeFailure(files.failure());
    return streamed && closed;
}

bool commitFiles(HrtfSet& set, StagedFiles& files)
{
    if (files.commit())
        return true;
    set.takeFailure(files.failure());
    return false;
}

// "%f" as the C locale prints it, whatever the process locale is.
std::string fixedSixDecimals(float value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

}  // namespace

void scrambleWords(std::uint32_t* words, std::size_t count)
{
    std::uint32_t key = kKeySeed;
    for (std::size_t i = 0; i < count; ++i)
    {
        words[i] ^= key;
        key = nextKey(key);
    }
}

bool HrtfSet::writeDataStream(std::FILE* file, const std::string& shownPath)
{
    errorCause.clear();
    const std::string mismatch = shapeError(*this);
    if (!mismatch.empty())
    {
        errorMsg = mismatch;
        return false;
    }
    const std::size_t count = data.size();
    const bool scrambled = (flags & encrypted) != 0;

    // Converted into a buffer piece by piece and written from there.
    const ByteOrderOps byteOrder;
    std::vector<float> words(std::min(count, kWordsPerWrite));
    std::uint32_t key = kKeySeed;
    std::size_t written = 0;
    int writeError = errno;
    for (std::size_t start = 0; start < count; start += words.size())
    {
        const std::size_t length = std::min(words.size(), count - start);
        std::copy_n(data.data() + start, length, words.data());
        byteOrder.toBigEndianInPlace(words.data(), length);
        if (scrambled)
            key = scrambleStoredWords(words.data(), length, key);
        const std::size_t done = std::fwrite(words.data(), sizeof(float), length, file);
        writeError = errno;
        written += done;
        if (done != length)
            break;
    }

    if (written != count)
    {
        errorMsg = formatString("Error writing '%s' (wrote %ld, expected %ld)\n", shownPath.c_str(),
                                static_cast<long>(written), static_cast<long>(count));
        errorCause = std::strerror(writeError);
        return false;
    }
    if (std::fflush(file) != 0 || std::ferror(file))
    {
        errorCause = std::strerror(errno);
        errorMsg = writeFailure(SetFile::data, shownPath, errorCause);
        return false;
    }
    return true;
}

bool HrtfSet::writeHeaderStream(std::FILE* file, const std::string& shownPath)
{
    errorCause.clear();
    const std::string mismatch = shapeError(*this);
    if (!mismatch.empty())
    {
        errorMsg = mismatch;
        return false;
    }
    // Line ends are CR LF on every platform.
    std::string text;
    if (!displayName.empty())
        text += formatString("%%%% displayName: %s\r\n", displayName.c_str());
    text += "% fs n_elevs n_hrtfs flags num_b_coeff num_a_coeff\r\n";
    text += "% flags:";
    if (flags & symmetric)
        text += " symmetric";
    if (flags & ITD_extracted)
        text += " ITD_extracted";
    if (flags & freq_domain)
        text += " freq_domain";
    if (flags & encrypted)
        text += " encrypted";
    text += "\r\n";
    text += formatString("%d %d %d %d %d %d\r\n", sampRate, numElev, numHrtf, flags, numBCoeff, numACoeff);
    const std::size_t rings = static_cast<std::size_t>(numElev);
    text += "% elevs(1,:)\r\n";
    for (std::size_t e = 0; e < rings; ++e)
        text += formatString("%d%s", elevs[e], e + 1 < rings ? " " : "\r\n");
    text += "% elevs(2,:)\r\n";
    for (std::size_t e = 0; e < rings; ++e)
        text += formatString("%d%s", numAz[e], e + 1 < rings ? " " : "\r\n");
    if (flags & ITD_extracted)
    {
        text += "%  ITDs(1...n_hrtf)\r\n";
        for (std::size_t h = 0; h < static_cast<std::size_t>(numHrtf); ++h)
            text += fixedSixDecimals(itds[h]) + "\r\n";
    }

    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0
        || std::ferror(file))
    {
        errorCause = std::strerror(errno);
        errorMsg = writeFailure(SetFile::header, shownPath, errorCause);
        return false;
    }
    return true;
}

bool HrtfSet::takeFailure(const StagedFiles::Failure& failure)
{
    for (SetFile which : { SetFile::data, SetFile::header })
    {
        if (failure.path != pathOf(*this, which))
            continue;
        errorMsg = failure.step == StagedFiles::Step::write ? writeFailure(which, failure.path, failure.cause)
                                                            : cantCreate(which, failure.path);
        errorCause = failure.cause;
        return true;
    }
    return false;
}

bool HrtfSet::writeData()
{
    errorCause.clear();
    StagedFiles files(path);
    return stageFile(*this, files, SetFile::data) && commitFiles(*this, files);
}

bool HrtfSet::writeHeader()
{
    errorCause.clear();
    StagedFiles files(path);
    return stageFile(*this, files, SetFile::header) && commitFiles(*this, files);
}

bool HrtfSet::stage(const std::string& dataPath, StagedFiles& files)
{
    path = dataPath;
    errorCause.clear();
    return stageFile(*this, files, SetFile::data) && stageFile(*this, files, SetFile::header);
}

bool HrtfSet::write(const std::string& dataPath)
{
    StagedFiles files(dataPath);
    return stage(dataPath, files) && commitFiles(*this, files);
}

#pragma once

// Read-only access to SOFA files (AES69: netCDF-4 with SOFA conventions):
// the general validity check and the reads the converter needs.
// Every violated rule raises sofa::Exception; netCDF failures raise the
// netcdf-cxx4 exceptions. Both derive from std::exception.

#include "sofa/pinnedfile.h"

#include <netcdf>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace sofa
{

enum UnitsType
{
    Metre = 0,
    CubicMetre,
    Hertz,
    Samples,
    SphericalUnits,
    Kelvin,
    UnknownUnits
};

enum CoordinateType
{
    Cartesian = 0,
    Spherical,
    UnknownCoordinates
};

// SOFA global attribute names by index; 0 to 13 are required.
enum AttributeType
{
    kConventions = 0, kVersion, kSOFAConventions, kSOFAConventionsVersion, kDataType,
    kRoomType, kTitle, kDateCreated, kDateModified, kAPIName, kAPIVersion,
    kAuthorContact, kOrganization, kLicense,
    kApplicationName, kApplicationVersion, kComment, kHistory, kReferences, kOrigin,
    kRoomShortName, kRoomDescription, kRoomLocation, kListenerShortName,
    kListenerDescription, kSourceShortName, kSourceDescription, kReceiverShortName,
    kReceiverDescription, kEmitterShortName, kEmitterDescription,
    kNumAttributeTypes
};
constexpr int kNumRequiredAttributes = 14;

const std::string& AttributeName(AttributeType type);
UnitsType ParseUnits(const std::string& text);
CoordinateType ParseCoordinateType(const std::string& text);

// Texts of the rules a lenient check let pass, in the order met.
using Notes = std::vector<std::string>;

class Exception : public std::exception
{
public:
    // Writes the two-line report to standard error.
    Exception(const std::string& text, const std::string& file, std::uint32_t line);
    ~Exception() override = default;
    const char* what() const noexcept override;

    const std::string& GetFile() const { return file; }
    std::uint32_t GetLine() const { return line; }

private:
    std::string file;
    std::string text;
    std::uint32_t line;
};

class NetCDFFile
{
public:
    // Opens path; the netCDF layer's exception leaves the constructor on failure.
    explicit NetCDFFile(const std::string& path,
                        netCDF::NcFile::FileMode mode = netCDF::NcFile::read);
    virtual ~NetCDFFile();
    NetCDFFile(const NetCDFFile&) = delete;
    NetCDFFile& operator=(const NetCDFFile&) = delete;

    virtual bool IsValid();

    // A name that opens the very file read here, for as long as this object
    // exists (the path itself may since name another).
    const std::string& GetOpenedPath() const { return pinned.Name(); }

protected:
    PinnedFile pinned;  // before file, which is opened through it
    netCDF::NcFile file;
    std::string filename;
};

class File : public NetCDFFile
{
public:
    explicit File(const std::string& path,
                  netCDF::NcFile::FileMode mode = netCDF::NcFile::read);
    ~File() override;

    bool IsValid() override;
    // The general check, except that a violated rule whose subject the
    // converter does not read (required attributes, Conventions, the listener,
    // receiver and emitter variables, the source's Up and View, N:LongName) is
    // added to notes instead of raising; every other rule raises as in IsValid.
    bool IsValidLenient(Notes& notes);

    std::size_t GetDimension(const std::string& name) const;
    std::uint32_t GetNumMeasurements() const;
    std::uint32_t GetNumReceivers() const;
    std::uint32_t GetNumEmitters() const;
    std::uint32_t GetNumDataSamples() const;

    bool GetSamplingRate(double& value) const;
    // values must hold d1*d2*d3 elements; untouched unless the shape matches.
    bool GetDataIR(double* values, unsigned d1, unsigned d2, unsigned d3) const;
    // The box of Data.IR that starts at start and spans count values along
    // each dimension, in the file's order (the last dimension fastest), when
    // Data.IR's shape is (d1, d2, d3) and the box lies inside it. values must
    // hold the product of count; untouched unless both hold.
    bool GetDataIR(double* values, unsigned d1, unsigned d2, unsigned d3, const std::size_t (&start)[3],
                   const std::size_t (&count)[3]) const;
    // Data.IR's chunk lengths, one per dimension, when it is stored in chunks;
    // empty when it is not (contiguous or compact storage, or no double Data.IR).
    std::vector<std::size_t> GetDataIRChunks() const;
    // How many bytes of Data.IR's decompressed chunks the library keeps for
    // later reads (0: none, for a reader that reads each chunk once and whole).
    // Data.IR must be stored in chunks.
    void SetDataIRChunkCache(std::size_t bytes) const;
    // What an unwritten value of the data variable name (Data.IR, Data.Real,
    // Data.Imag) reads as: its own _FillValue, else the netCDF default for
    // doubles (NC_FILL_DOUBLE, also when the variable is not double).
    double GetDataFillValue(const std::string& name) const;
    // Data.Delay, in samples, when its shape is (d1, d2): (M, R) or (I, R) in
    // a valid file. values must hold d1*d2 elements; untouched unless the shape matches.
    bool GetDataDelay(double* values, unsigned d1, unsigned d2) const;
    // TF data: Data.Real and Data.Imag when both have shape (d1, d2, d3), and
    // the frequencies of variable N when it has shape (d3). Each array must
    // hold its count; untouched unless the shapes match.
    bool GetDataTF(double* real, double* imag, unsigned d1, unsigned d2, unsigned d3) const;
    bool GetFrequencies(double* values, unsigned d) const;
    // The value netCDF reads where the variable name was never written (its
    // _FillValue, or the library's default); false when it has no fill.
    bool GetFillValue(const std::string& name, double& value) const;
    bool GetSourcePosition(CoordinateType& type, UnitsType& units) const;
    // The coordinate type of SourcePosition as a lenient reading takes it
    // (Type in any letter case, spherical units that name degrees, cartesian
    // ones any) and its Units text; false when even that reading fails.
    bool GetSourceCoordinatesLenient(CoordinateType& type, std::string& unitsText) const;
    // values must hold d1*d2 elements; untouched unless the shape matches.
    bool GetSourcePosition(double* values, unsigned d1, unsigned d2) const;
    void GetVariableDimensions(std::vector<std::size_t>& dims, const std::string& name) const;
    // A global text attribute's value as stored; empty when it is missing or not text.
    std::string GetAttributeText(const std::string& name) const;

protected:
    netCDF::NcVar GetVariable(const std::string& name) const;
    bool HasAttribute(AttributeType type) const;
    // Given notes, a violation is added there instead of raising.
    void EnsureGlobalAttribute(const std::string& name, Notes* notes = nullptr) const;
    void EnsureSOFAConvention(const std::string& name) const;
    // The global attribute must exist, whatever its type.
    void EnsureAttribute(AttributeType type, Notes* notes = nullptr) const;

private:
    bool CheckGeneralRules(Notes* notes);
};

} // namespace sofa

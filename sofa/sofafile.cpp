/*
 * Opens a SOFA file through netCDF and checks it against the SOFA rules before its data is read.
 * NetCDFFile pins the path, refuses HDF5 layouts that would crash nc_open, and only then opens the
 * file. File::CheckGeneralRules checks required attributes, Conventions, dimensions, the four
 * position groups and the data variables named by DataType, in that order. Given null notes every
 * rule raises sofa::Exception; given a notes list, rules the converter does not depend on are
 * recorded and checking goes on. The getters read whole variables as doubles only after their type
 * and shape match what the caller expects.
 */
#include "sofa/sofafile.h"
#include "sofa/hdf5layout.h"

#include <netcdf.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace sofa
{

namespace
{

// Raises a rule violation from this unit; the caller passes __LINE__ so the
// report names the raising statement.
[[noreturn]] void Fail(const std::string& text, unsigned line)
{
    // __FILE__ here is this unit, so every rule failure names sofafile.cpp together with the
    // caller's line.
    throw Exception(text, __FILE__, line);
}

// A rule whose subject the converter does not read: raised by the strict
// check, noted by the lenient one (which then goes on).
void Waive(Notes* notes, const std::string& text, unsigned line)
{
    // Null notes means strict checking: Fail throws, so push_back is only reached when a list was
    // given.
    if (notes == nullptr)
        Fail(text, line);
    notes->push_back(text);
}

// Everything is looked up in the root group only, by exact name.
const netCDF::NcGroup::Location kRootOnly = netCDF::NcGroup::Current;

// Only the bytes A to Z change, e.g. "Degrees" becomes "degrees"; every other byte, non-ASCII ones
// included, is kept as is.
std::string AsciiLower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The text value of an attribute: the stored characters at their stored
// length when it is NC_CHAR (NULs included), the empty text otherwise.
std::string TextValue(const netCDF::NcAtt& att)
{
    if (att.isNull() || att.getType().getId() != NC_CHAR)
        return std::string();
    const std::size_t length = att.getAttLength();
    // A zero-length attribute returns before any buffer is allocated, so getValues is never handed
    // an empty vector.
    if (length == 0)
        return std::string();
    std::vector<char> chars(length);
    att.getValues(chars.data());
    return std::string(chars.data(), length);
}

bool IsText(const netCDF::NcAtt& att)
{
    return !att.isNull() && att.getType().getId() == NC_CHAR;
}

netCDF::NcGroupAtt FindGlobalAttribute(const netCDF::NcGroup& root, const std::string& name)
{
    const auto atts = root.getAtts(kRootOnly);
    const auto found = atts.find(name);
    // A missing name yields a default-constructed null attribute, which IsText and TextValue both
    // treat as absent.
    return found == atts.end() ? netCDF::NcGroupAtt() : found->second;
}

netCDF::NcVarAtt FindVariableAttribute(const netCDF::NcVar& var, const std::string& name)
{
    // A null variable has no attributes, so it gives the same null attribute as a missing name.
    if (var.isNull())
        return netCDF::NcVarAtt();
    const auto atts = var.getAtts();
    const auto found = atts.find(name);
    return found == atts.end() ? netCDF::NcVarAtt() : found->second;
}

netCDF::NcVar FindVariable(const netCDF::NcGroup& root, const std::string& name)
{
    // Callers test the result with isNull or IsDouble; nested groups are never searched.
    return root.getVar(name, kRootOnly);
}

std::size_t DimensionLength(const netCDF::NcGroup& root, const std::string& name)
{
    const netCDF::NcDim dim = root.getDim(name, kRootOnly);
    // A missing dimension reads as length 0, which CheckDimensions refuses and GetDimension passes
    // on as 0.
    return dim.isNull() ? 0 : dim.getSize();
}

bool IsDouble(const netCDF::NcVar& var)
{
    return !var.isNull() && var.getType().getId() == NC_DOUBLE;
}

using Shape = std::vector<std::size_t>;

Shape ShapeOf(const netCDF::NcVar& var)
{
    // Lengths are listed in the variable's own dimension order; a null variable gives an empty
    // shape, which matches no expected shape.
    Shape shape;
    if (var.isNull())
        return shape;
    for (const netCDF::NcDim& dim : var.getDims())
        shape.push_back(dim.getSize());
    return shape;
}

bool HasShape(const netCDF::NcVar& var, const Shape& a)
{
    return ShapeOf(var) == a;
}

// Two accepted shapes, e.g. {1,3} for one value shared by every measurement or, with M = 5, {5,3}
// for one value per measurement.
bool HasShape(const netCDF::NcVar& var, const Shape& a, const Shape& b)
{
    const Shape shape = ShapeOf(var);
    return shape == a || shape == b;
}

// Reads the whole variable as doubles when it is double and has this shape;
// otherwise values stay untouched.
bool ReadWhole(const netCDF::NcVar& var, const Shape& shape, double* values)
{
    // Returns false without reading when the pointer is null, the type is not double or the shape
    // differs.
    if (values == nullptr || !IsDouble(var) || !HasShape(var, shape))
        return false;
    var.getVar(values);
    return true;
}

// Exists, is text and parses to a known unit.
UnitsType KnownUnits(const netCDF::NcAtt& att)
{
    if (!IsText(att))
        return UnknownUnits;
    return ParseUnits(TextValue(att));
}

bool IsPositionVariable(const netCDF::NcVar& var, bool withCoordinates)
{
    if (!IsDouble(var))
        return false;
    const int dimCount = var.getDimCount();
    if (dimCount != 2 && dimCount != 3)
        return false;
    // Without coordinates only the type and rank are checked, as for Up vectors, which carry no
    // Type or Units rule here.
    if (!withCoordinates)
        return true;

    const netCDF::NcVarAtt typeAtt = FindVariableAttribute(var, "Type");
    if (!IsText(typeAtt))
        return false;
    const CoordinateType type = ParseCoordinateType(TextValue(typeAtt));
    const UnitsType units = KnownUnits(FindVariableAttribute(var, "Units"));
    // ParseCoordinateType is case-sensitive, so Type "Spherical" fails here, while Units go
    // through ParseUnits, which ignores case: "spherical" with "Degree, Degree, Metre" passes.
    return (type == Cartesian && units == Metre) || (type == Spherical && units == SphericalUnits);
}

// What a lenient reading makes of a position variable whose Type or Units
// the rules refuse: the type in any letter case; for spherical positions units
// that name degrees in any spelling (the distance is never used), for
// cartesian ones any units (only the direction is used).
CoordinateType LenientCoordinates(const netCDF::NcVar& var)
{
    if (!IsDouble(var) || (var.getDimCount() != 2 && var.getDimCount() != 3))
        return UnknownCoordinates;
    // A missing Type reads as empty text and gives UnknownCoordinates. Example: "Spherical" with
    // "Degrees" lowers to "spherical" and "degrees", and is accepted.
    const CoordinateType type = ParseCoordinateType(AsciiLower(TextValue(FindVariableAttribute(var, "Type"))));
    const std::string units = AsciiLower(TextValue(FindVariableAttribute(var, "Units")));
    // Spherical units need "deg" and must not contain "rad", so "radian" is refused; cartesian
    // positions pass with any units, even none.
    if (type == Spherical && (units.find("deg") == std::string::npos || units.find("rad") != std::string::npos))
        return UnknownCoordinates;
    return type;
}

// The SOFA dimension lengths once they are known to be valid.
struct Dimensions
{
    // Filled only by CheckDimensions, after each length has been checked to be at least 1.
    std::size_t M = 0, N = 0, R = 0, E = 0;
};

struct PositionGroupRules
{
    // kind is the prefix of the Position, Up and View variable names; each message is the text
    // raised or noted for one rule.
    const char* kind;
    Shape shapeA, shapeB;
    const char* groupMessage;
    const char* positionMessage;
    const char* upMessage;
    const char* viewMessage;
};

// Given notes, only the position itself (when positionRead) raises; every
// other rule of the group is noted.
void CheckPositionGroup(const netCDF::NcGroup& root, const PositionGroupRules& rules, Notes* notes,
                        bool positionRead)
{
    const std::string kind = rules.kind;
    const netCDF::NcVar position = FindVariable(root, kind + "Position");
    const netCDF::NcVar up = FindVariable(root, kind + "Up");
    const netCDF::NcVar view = FindVariable(root, kind + "View");
    const bool hasUp = !up.isNull();
    const bool hasView = !view.isNull();

    // When the converter reads this position, its own rules are strict (null notes) even in a
    // lenient check.
    Notes* waivable = positionRead ? nullptr : notes;
    const bool positionUsable = IsPositionVariable(position, true);
    // An unusable position that the lenient reading can still interpret is noted and checking goes
    // on; otherwise the message is raised in strict mode, or noted with a return in lenient mode.
    if (!positionUsable)
    {
        // A position the converter reads passes leniently when its meaning is plain.
        const bool readable = positionRead && notes != nullptr && LenientCoordinates(position) != UnknownCoordinates;
        Waive(readable ? notes : waivable, rules.groupMessage, __LINE__);
        if (!readable)
            return;
    }
    // An Up needs a View, and the View needs valid Type and Units. A fault here is always waived
    // through notes, even for a position the converter reads.
    if (hasUp && !(IsPositionVariable(up, false) && hasView && IsPositionVariable(view, true)))
    {
        Waive(notes, rules.groupMessage, __LINE__);
        return;
    }

    // Two accepted shapes, e.g. for Listener {1,3} or {M,3}; for Receiver {R,3,1} or {R,3,M}.
    if (!HasShape(position, rules.shapeA, rules.shapeB))
        Waive(waivable, rules.positionMessage, __LINE__);
    if (hasUp && IsPositionVariable(up, false) && !HasShape(up, rules.shapeA, rules.shapeB))
        Waive(notes, rules.upMessage, __LINE__);
    // A View without an Up reaches this point unchecked above; its shape is checked only when it
    // is itself a valid position.
    if (hasView && IsPositionVariable(view, true) && !HasShape(view, rules.shapeA, rules.shapeB))
        Waive(notes, rules.viewMessage, __LINE__);
}

// A root variable that must exist, hold doubles and have shape a or b; returned.
netCDF::NcVar CheckDoubleVariable(const netCDF::NcGroup& root, const std::string& name, const Shape& a,
                                  const Shape& b)
{
    // Checked in the order existence, type, shape; each failure throws, whatever notes the caller
    // holds.
    const netCDF::NcVar var = FindVariable(root, name);
    if (var.isNull())
        Fail("missing '" + name + "' variable", __LINE__);
    if (!IsDouble(var))
        Fail("invalid '" + name + "' variable", __LINE__);
    if (!HasShape(var, a, b))
        Fail("invalid dimensions for '" + name + "'", __LINE__);
    return var;
}

netCDF::NcVar CheckDoubleVariable(const netCDF::NcGroup& root, const std::string& name, const Shape& shape)
{
    return CheckDoubleVariable(root, name, shape, shape);
}

// The variable's Units attribute must name hertz.
void CheckHertz(const netCDF::NcVar& var, const std::string& name)
{
    // ParseUnits ignores case, so "Hertz" passes; a missing or non-text attribute gives
    // UnknownUnits and fails.
    if (KnownUnits(FindVariableAttribute(var, "Units")) != Hertz)
        Fail("invalid '" + name + ":Units'", __LINE__);
}

// Data.SamplingRate and Data.Delay, shared by FIR, FIRE and SOS.
void CheckSamplingRateAndDelay(const netCDF::NcGroup& root, const Dimensions& d,
                               const Shape& delayA, const Shape& delayB)
{
    // The rate may be one value, or one per measurement, e.g. {100} when M is 100.
    const netCDF::NcVar rate = CheckDoubleVariable(root, "Data.SamplingRate", Shape{1}, Shape{d.M});
    CheckHertz(rate, "Data.SamplingRate");
    CheckDoubleVariable(root, "Data.Delay", delayA, delayB);
}

bool CheckFIR(const netCDF::NcGroup& root, const Dimensions& d)
{
    // Example: M = 100, R = 2, N = 256 needs Data.IR {100,2,256} and Data.Delay {1,2} or {100,2}.
    CheckDoubleVariable(root, "Data.IR", Shape{d.M, d.R, d.N});
    CheckSamplingRateAndDelay(root, d, Shape{1, d.R}, Shape{d.M, d.R});
    return true;
}

// As FIR, with an emitter axis E inserted before the samples.
bool CheckFIRE(const netCDF::NcGroup& root, const Dimensions& d)
{
    CheckDoubleVariable(root, "Data.IR", Shape{d.M, d.R, d.E, d.N});
    CheckSamplingRateAndDelay(root, d, Shape{1, d.R, d.E}, Shape{d.M, d.R, d.E});
    return true;
}

bool CheckSOS(const netCDF::NcGroup& root, const Dimensions& d)
{
    CheckDoubleVariable(root, "Data.SOS", Shape{d.M, d.R, d.N});
    CheckSamplingRateAndDelay(root, d, Shape{1, d.R}, Shape{d.M, d.R});
    return true;
}

bool CheckTF(const netCDF::NcGroup& root, const Dimensions& d, Notes* notes)
{
    // A missing Data.Real or Data.Imag fails IsDouble, so it is reported as invalid rather than
    // missing.
    const Shape dataShape{d.M, d.R, d.N};
    const netCDF::NcVar real = FindVariable(root, "Data.Real");
    if (!IsDouble(real))
        Fail("invalid 'Data.Real' variable", __LINE__);
    if (!HasShape(real, dataShape))
        Fail("invalid dimensions for 'Data.Real'", __LINE__);
    const netCDF::NcVar imag = FindVariable(root, "Data.Imag");
    if (!IsDouble(imag))
        Fail("invalid 'Data.Imag' variable", __LINE__);
    if (!HasShape(imag, dataShape))
        Fail("invalid dimensions for 'Data.Imag'", __LINE__);

    // In TF files N is also a variable: one frequency in hertz per sample index.
    const netCDF::NcVar frequencies = CheckDoubleVariable(root, "N", Shape{d.N});
    CheckHertz(frequencies, "N");
    // LongName goes through the units table; text the table does not hold is waived, raised when
    // strict and noted when lenient.
    if (KnownUnits(FindVariableAttribute(frequencies, "LongName")) == UnknownUnits)
        Waive(notes, "invalid 'LongName'", __LINE__);
    return true;
}

// Reads one SOFA dimension as the 32-bit signed count the rules work with.
// A length that does not fit is refused rather than wrapped, so that a huge
// dimension can never pass as a small one.
std::int32_t CountOf(const netCDF::NcGroup& root, const char* name)
{
    // Example: a length of 3,000,000,000 exceeds 2,147,483,647 and raises, instead of turning
    // negative after the cast.
    const std::size_t length = DimensionLength(root, name);
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        Fail(std::string("SOFA dimension '") + name + "' is too large", __LINE__);
    return static_cast<std::int32_t>(length);
}

Dimensions CheckDimensions(const netCDF::NcGroup& root)
{
    const std::int32_t M = CountOf(root, "M");
    const std::int32_t N = CountOf(root, "N");
    const std::int32_t R = CountOf(root, "R");
    const std::int32_t E = CountOf(root, "E");
    const std::int32_t I = CountOf(root, "I");
    const std::int32_t C = CountOf(root, "C");
    if (I != 1 || C != 3 || M < 1 || R < 1 || E < 1 || N < 1)
        Fail("invalid SOFA dimension(s)", __LINE__);

    Dimensions d;
    // Each length is now at least 1, so the conversion keeps its value.
    d.M = static_cast<std::size_t>(M);
    d.N = static_cast<std::size_t>(N);
    d.R = static_cast<std::size_t>(R);
    d.E = static_cast<std::size_t>(E);
    return d;
}

void CheckListenerVariables(const netCDF::NcGroup& root, const Dimensions& d, Notes* notes)
{
    // The Listener position is not read by the converter, so every Listener rule can be noted in a
    // lenient check.
    CheckPositionGroup(root, {"Listener", Shape{1, 3}, Shape{d.M, 3},
                              "invalid 'Listener' variables", "invalid 'ListenerPosition' dimensions",
                              "invalid 'ListenerUp' dimensions", "invalid 'ListenerView' dimensions"},
                       notes, false);
}

void CheckSourceVariables(const netCDF::NcGroup& root, const Dimensions& d, Notes* notes)
{
    // The Source position is read, so in a lenient check its Type, Units and shape still raise
    // unless the lenient reading can interpret it.
    CheckPositionGroup(root, {"Source", Shape{1, 3}, Shape{d.M, 3},
                              "invalid 'Source' variables", "invalid 'SourcePosition' dimensions",
                              "invalid 'SourceUp' dimensions", "invalid 'SourceView' dimensions"},
                       notes, true);
}

void CheckReceiverVariables(const netCDF::NcGroup& root, const Dimensions& d, Notes* notes)
{
    // Receiver positions carry an extra last axis: {R,3,1} shared, or {R,3,M} per measurement.
    CheckPositionGroup(root, {"Receiver", Shape{d.R, 3, 1}, Shape{d.R, 3, d.M},
                              "invalid 'Receiver' variables", "invalid 'ReceiverPosition' dimensions",
                              "invalid 'ReceiverUp' dimensions", "invalid 'ReceiverView' dimensions"},
                       notes, false);
}

void CheckEmitterVariables(const netCDF::NcGroup& root, const Dimensions& d, Notes* notes)
{
    CheckPositionGroup(root, {"Emitter", Shape{d.E, 3, 1}, Shape{d.E, 3, d.M},
                              "invalid 'Emitter' variables", "invalid 'EmitterPosition' dimensions",
                              "invalid 'EmitterUp' dimensions", "invalid 'EmitterView' dimensions"},
                       notes, false);
}

bool CheckDataVariables(const netCDF::NcGroup& root, const Dimensions& d, Notes* notes)
{
    // DataType is compared exactly, case included; each branch returns true or throws.
    const std::string dataType = TextValue(FindGlobalAttribute(root, "DataType"));
    if (dataType == "FIR")
        return CheckFIR(root, d);
    if (dataType == "TF")
        return CheckTF(root, d, notes);
    if (dataType == "SOS")
        return CheckSOS(root, d);
    if (dataType == "FIRE")
        return CheckFIRE(root, d);
    // Fail is [[noreturn]], so no value follows; a missing or non-text DataType reads as empty
    // text and ends here.
    Fail("invalid 'DataType'", __LINE__);
}

} // namespace

// ---------------------------------------------------------------------------
// Vocabularies

const std::string& AttributeName(AttributeType type)
{
    // Indexed by the AttributeType value, so this order must follow the enumerators;
    // CheckGeneralRules treats the first kNumRequiredAttributes entries as required.
    static const std::array<std::string, kNumAttributeTypes> names = {
        "Conventions", "Version", "SOFAConventions", "SOFAConventionsVersion", "DataType",
        "RoomType", "Title", "DateCreated", "DateModified", "APIName", "APIVersion",
        "AuthorContact", "Organization", "License",
        "ApplicationName", "ApplicationVersion", "Comment", "History", "References", "Origin",
        "RoomShortName", "RoomDescription", "RoomLocation", "ListenerShortName",
        "ListenerDescription", "SourceShortName", "SourceDescription", "ReceiverShortName",
        "ReceiverDescription", "EmitterShortName", "EmitterDescription"};
    static const std::string none;
    // An out-of-range type gets a reference to a static empty string, which stays valid after the
    // call.
    if (type < 0 || type >= kNumAttributeTypes)
        return none;
    return names[static_cast<std::size_t>(type)];
}

UnitsType ParseUnits(const std::string& text)
{
    // Built once on first use; keys are lower case and the lookup lowers its input, so case is
    // ignored but spacing must match exactly.
    static const std::map<std::string, UnitsType> units = [] {
        std::map<std::string, UnitsType> table;
        for (const char* t : {"metres", "meters", "metre", "meter"})
            table[t] = Metre;
        for (const char* t : {"cubic meter", "cubic meters", "cubic metre", "cubic metres"})
            table[t] = CubicMetre;
        table["hertz"] = Hertz;
        table["samples"] = Samples;
        // Both halves use the same degree word and the same separator: "degrees, degrees, meters"
        // is accepted, "degree, degrees, metre" is not.
        for (const char* degree : {"degree", "degrees"})
            for (const char* separator : {", ", ",", " "})
                for (const char* metre : {"meter", "metre", "metres", "meters"})
                    table[std::string(degree) + separator + degree + separator + metre] = SphericalUnits;
        for (const char* t : {"kelvin", "degree kelvin", "degrees kelvin"})
            table[t] = Kelvin;
        return table;
    }();
    const auto found = units.find(AsciiLower(text));
    return found == units.end() ? UnknownUnits : found->second;
}

CoordinateType ParseCoordinateType(const std::string& text)
{
    // Case-sensitive, unlike ParseUnits; LenientCoordinates lowers the text before calling this.
    if (text == "cartesian")
        return Cartesian;
    if (text == "spherical")
        return Spherical;
    return UnknownCoordinates;
}

// ---------------------------------------------------------------------------
// Exception

Exception::Exception(const std::string& text_, const std::string& file_, std::uint32_t line_)
    : file(file_), text(text_), line(line_)
{
    // Only the unit's own name, whichever separator the build used.
    std::string unit = file;
    // Cuts up to the last '/', then up to the last '\\', e.g. "src/sofa/sofafile.cpp" becomes
    // "sofafile.cpp".
    const std::size_t slash = unit.find_last_of('/');
    if (slash != std::string::npos)
        unit.erase(0, slash + 1);
    const std::size_t backslash = unit.find_last_of('\\');
    if (backslash != std::string::npos)
        unit.erase(0, backslash + 1);

    // The message goes to stderr as the exception is built, so it appears even when a caller
    // catches the exception.
    std::cerr << "Exception occured (in file " + unit + " at line " + std::to_string(line) + ") : \n"
                     + "        " + text + "\n";
}

const char* Exception::what() const noexcept
{
    // Points into the member text, valid for as long as the exception object lives.
    return text.c_str();
}

// ---------------------------------------------------------------------------
// NetCDFFile

namespace
{

// The name both HDF5 and netCDF open, once nothing in the file would make
// nc_open crash.
const std::string& OpenablePath(const PinnedFile& pinned)
{
    // The layout check runs with HDF5 on the pinned name; a non-empty reason throws before netCDF
    // ever opens the file.
    const std::string reason = UnreadableHdf5Layout(pinned.Name());
    if (!reason.empty())
        Fail(reason, __LINE__);
    return pinned.Name();
}

} // namespace

// OpenablePath(pinned) needs pinned already built; members initialise in declaration order, not in
// this list's order. filename keeps the caller's path, not the alias.
NetCDFFile::NetCDFFile(const std::string& path, netCDF::NcFile::FileMode mode)
    : pinned(path), file(OpenablePath(pinned), mode), filename(path)
{
}

NetCDFFile::~NetCDFFile() = default;

bool NetCDFFile::IsValid()
{
    return !file.isNull();
}

// ---------------------------------------------------------------------------
// File

File::File(const std::string& path, netCDF::NcFile::FileMode mode) : NetCDFFile(path, mode) {}

File::~File() = default;

bool File::IsValid()
{
    // Strict: returns false only when no file is open; any broken rule throws.
    return CheckGeneralRules(nullptr);
}

bool File::IsValidLenient(Notes& notes)
{
    // Lenient: waivable rules are appended to notes, and the rest still throw.
    return CheckGeneralRules(&notes);
}

bool File::CheckGeneralRules(Notes* notes)
{
    if (!NetCDFFile::IsValid())
        return false;

    for (int index = 0; index < kNumRequiredAttributes; ++index)
    {
        const AttributeType type = static_cast<AttributeType>(index);
        if (!HasAttribute(type))
            Waive(notes, "Missing SOFA attribute : " + AttributeName(type), __LINE__);
    }

    // Exact comparison: "sofa" or "SOFA " does not match.
    if (GetAttributeText("Conventions") != "SOFA")
        Waive(notes, "invalid SOFA Conventions", __LINE__);

    // Dimension faults throw in both modes, and must be found first because every later check
    // builds its shapes from d.
    const Dimensions d = CheckDimensions(file);
    CheckListenerVariables(file, d, notes);
    CheckSourceVariables(file, d, notes);
    CheckReceiverVariables(file, d, notes);
    CheckEmitterVariables(file, d, notes);
    return CheckDataVariables(file, d, notes);
}

std::size_t File::GetDimension(const std::string& name) const
{
    return DimensionLength(file, name);
}

std::uint32_t File::GetNumMeasurements() const
{
    // After CheckDimensions the length fits in 31 bits, so the conversion keeps it; a missing
    // dimension gives 0.
    return static_cast<std::uint32_t>(GetDimension("M"));
}

std::uint32_t File::GetNumReceivers() const
{
    return static_cast<std::uint32_t>(GetDimension("R"));
}

std::uint32_t File::GetNumEmitters() const
{
    return static_cast<std::uint32_t>(GetDimension("E"));
}

std::uint32_t File::GetNumDataSamples() const
{
    return static_cast<std::uint32_t>(GetDimension("N"));
}

bool File::GetSamplingRate(double& value) const
{
    const netCDF::NcVar rate = GetVariable("Data.SamplingRate");
    // Validation also accepts a rate of shape {M}, but only a single value is read here; anything
    // else throws, so the function returns true whenever it returns.
    if (!IsDouble(rate) || !HasShape(rate, Shape{1}))
        Fail("'Data.SamplingRate' is not a scalar", __LINE__);
    rate.getVar(&value);
    return true;
}

bool File::GetDataIR(double* values, unsigned d1, unsigned d2, unsigned d3) const
{
    return ReadWhole(GetVariable("Data.IR"), Shape{d1, d2, d3}, values);
}

bool File::GetDataIR(double* values, unsigned d1, unsigned d2, unsigned d3, const std::size_t (&start)[3],
                     const std::size_t (&count)[3]) const
{
    const netCDF::NcVar var = GetVariable("Data.IR");
    const Shape shape{d1, d2, d3};
    if (values == nullptr || !IsDouble(var) || !HasShape(var, shape))
        return false;
    // Written so the subtraction cannot wrap: start is checked first. Example: shape {100,2,256}
    // with start 10 allows at most 90 along the first axis, so a count of 91 is refused.
    for (std::size_t i = 0; i < 3; ++i)
        if (start[i] > shape[i] || count[i] > shape[i] - start[i])
            return false;
    var.getVar(std::vector<std::size_t>(start, start + 3), std::vector<std::size_t>(count, count + 3), values);
    return true;
}

std::vector<std::size_t> File::GetDataIRChunks() const
{
    const netCDF::NcVar var = GetVariable("Data.IR");
    std::vector<std::size_t> chunks;
    if (!IsDouble(var))
        return chunks;
    // Only a chunked variable reports chunk sizes; contiguous or other storage returns an empty
    // list.
    netCDF::NcVar::ChunkMode mode = netCDF::NcVar::nc_CONTIGUOUS;
    var.getChunkingParameters(mode, chunks);
    if (mode != netCDF::NcVar::nc_CHUNKED)
        chunks.clear();
    return chunks;
}

void File::SetDataIRChunkCache(std::size_t bytes) const
{
    constexpr std::size_t kSlots = 1009;  // the cache's hash table (a prime, as the library advises)
    GetVariable("Data.IR").setChunkCache(bytes, kSlots, 1.0f);
}

double File::GetDataFillValue(const std::string& name) const
{
    const netCDF::NcVar var = GetVariable(name);
    // NC_FILL_DOUBLE is returned when the variable is missing or not double.
    double fillValue = NC_FILL_DOUBLE;
    bool fillMode = true;
    if (IsDouble(var))
        var.getFillModeParameters(fillMode, fillValue);  // the value also when filling is off
    return fillValue;
}

bool File::GetDataDelay(double* values, unsigned d1, unsigned d2) const
{
    return ReadWhole(GetVariable("Data.Delay"), Shape{d1, d2}, values);
}

bool File::GetDataTF(double* real, double* imag, unsigned d1, unsigned d2, unsigned d3) const
{
    const Shape shape{d1, d2, d3};
    const netCDF::NcVar realVar = GetVariable("Data.Real");
    const netCDF::NcVar imagVar = GetVariable("Data.Imag");
    // Imag is checked first so that Real is not read when Imag cannot be; Real is then read before
    // Imag.
    if (!IsDouble(imagVar) || !HasShape(imagVar, shape))
        return false;
    return ReadWhole(realVar, shape, real) && ReadWhole(imagVar, shape, imag);
}

bool File::GetFrequencies(double* values, unsigned d) const
{
    return ReadWhole(GetVariable("N"), Shape{d}, values);
}

bool File::GetFillValue(const std::string& name, double& value) const
{
    // False, with value untouched, when the variable is not double or fill mode is off.
    const netCDF::NcVar var = GetVariable(name);
    if (!IsDouble(var))
        return false;
    bool filled = false;
    double fill = 0.0;
    var.getFillModeParameters(filled, &fill);
    if (!filled)
        return false;
    value = fill;
    return true;
}

bool File::GetSourcePosition(CoordinateType& type, UnitsType& units) const
{
    const netCDF::NcVar position = GetVariable("SourcePosition");
    if (!IsPositionVariable(position, true))
        return false;
    // IsPositionVariable has passed, so this yields Cartesian with Metre or Spherical with
    // SphericalUnits.
    type = ParseCoordinateType(TextValue(FindVariableAttribute(position, "Type")));
    units = ParseUnits(TextValue(FindVariableAttribute(position, "Units")));
    return true;
}

bool File::GetSourceCoordinatesLenient(CoordinateType& type, std::string& unitsText) const
{
    const netCDF::NcVar position = GetVariable("SourcePosition");
    const CoordinateType lenient = LenientCoordinates(position);
    if (lenient == UnknownCoordinates)
        return false;
    type = lenient;
    // The raw Units text, neither lowered nor parsed.
    unitsText = TextValue(FindVariableAttribute(position, "Units"));
    return true;
}

bool File::GetSourcePosition(double* values, unsigned d1, unsigned d2) const
{
    // The shape must match exactly: a file storing {1,3} needs d1 = 1, one storing {M,3} needs d1
    // = M.
    return ReadWhole(GetVariable("SourcePosition"), Shape{d1, d2}, values);
}

void File::GetVariableDimensions(std::vector<std::size_t>& dims, const std::string& name) const
{
    // Empty when the variable is missing.
    dims = ShapeOf(GetVariable(name));
}

netCDF::NcVar File::GetVariable(const std::string& name) const
{
    return FindVariable(file, name);
}

bool File::HasAttribute(AttributeType type) const
{
    // Any type counts as present here, whereas EnsureGlobalAttribute requires text.
    return !FindGlobalAttribute(file, AttributeName(type)).isNull();
}

std::string File::GetAttributeText(const std::string& name) const
{
    return TextValue(FindGlobalAttribute(file, name));
}

void File::EnsureGlobalAttribute(const std::string& name, Notes* notes) const
{
    // Waived: raised when notes is null, otherwise recorded.
    if (!IsText(FindGlobalAttribute(file, name)))
        Waive(notes, "Missing '" + name + "' global attribute", __LINE__);
}

void File::EnsureSOFAConvention(const std::string& name) const
{
    // Exact comparison; a missing attribute reads as empty text and fails for any non-empty name.
    if (GetAttributeText("SOFAConventions") != name)
        Fail("Not a '" + name + "' SOFAConvention", __LINE__);
}

void File::EnsureAttribute(AttributeType type, Notes* notes) const
{
    if (!HasAttribute(type))
        Waive(notes, "Missing SOFA attribute '" + AttributeName(type) + "'", __LINE__);
}

} // namespace sofa

/*
 * Adds the SimpleFreeFieldHRIR rules on top of File's checks. IsValid runs the general check and
 * then IsValidConvention, which raises sofa::Exception at the first broken rule.
 * NoteFreeFieldRules instead adds the tolerable subset of those rules to notes without raising.
 */
#include "sofa/sofasimplefreefieldhrir.h"

namespace sofa
{

namespace
{

// Raises with this source file's name and the caller's line, so each report points at the rule
// that failed.
[[noreturn]] void Fail(const std::string& text, unsigned line)
{
    throw Exception(text, __FILE__, line);
}

const char* const kInvalidRoomType = "invalid 'RoomType'";
const char* const kMissingListenerUp = "missing 'ListenerUp' variable";

} // namespace

SimpleFreeFieldHRIR::SimpleFreeFieldHRIR(const std::string& path, netCDF::NcFile::FileMode mode)
    : File(path, mode)
{
}

SimpleFreeFieldHRIR::~SimpleFreeFieldHRIR() = default;

bool SimpleFreeFieldHRIR::IsValid()
{
    return File::IsValid() && IsValidConvention();
}

bool SimpleFreeFieldHRIR::IsValidConvention()
{
    EnsureGlobalAttribute("DatabaseName");
    // GetAttributeText returns empty text for a missing or non-text attribute, so a missing
    // DataType also fails here.
    if (GetAttributeText("DataType") != "FIR")
        Fail("'DataType' shall be FIR", __LINE__);
    EnsureSOFAConvention("SimpleFreeFieldHRIR");
    if (GetAttributeText("RoomType") != "free field")
        Fail(kInvalidRoomType, __LINE__);
    EnsureAttribute(kListenerShortName);
    if (GetNumEmitters() != 1)
        Fail("invalid number of emitters", __LINE__);
    if (GetVariable("ListenerUp").isNull())
        Fail(kMissingListenerUp, __LINE__);
    return true;
}

void SimpleFreeFieldHRIR::NoteFreeFieldRules(Notes& notes) const
{
    EnsureGlobalAttribute("DatabaseName", &notes);
    if (GetAttributeText("RoomType") != "free field")
        notes.push_back(kInvalidRoomType);
    EnsureAttribute(kListenerShortName, &notes);
    if (GetVariable("ListenerUp").isNull())
        notes.push_back(kMissingListenerUp);
}

} // namespace sofa

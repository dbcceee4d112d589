/*
 * Converts a treatment to and from its stored integer and its name, taking names from each
 * treatment's PairTreatment.
 */
#include "convert/Treatment.h"

#include "convert/PairTreatment.h"
#include "convert/ParseByName.h"

Treatment treatmentOf(std::int32_t procOption)
{
    for (const Treatment treatment : kAllTreatments)
        if (procOption == toProcOption(treatment))
            return treatment;
    // An integer that matches no treatment selects none.
    return Treatment::none;
}

const char* treatmentName(Treatment treatment)
{
    return pairTreatment(treatment).name();
}

bool parseTreatment(const std::string& name, Treatment& treatment)
{
    return parseByName(name, kAllTreatments, treatmentName, treatment);
}

#include "sofa/hdf5layout.h"

#include <hdf5.h>
#include <hdf5_hl.h>

namespace sofa
{

namespace
{

// One HDF5 id, closed with its own kind's close function.
class Id
{
public:
    Id(hid_t id, herr_t (*close)(hid_t)) : id(id), close(close) {}
    ~Id()
    {
        if (id >= 0)
            close(id);
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;

    bool valid() const { return id >= 0; }
    hid_t get() const { return id; }

private:
    hid_t id;
    herr_t (*close)(hid_t);
};

bool IsRankZeroScale(hid_t dataset)
{
    if (H5DSis_scale(dataset) <= 0)
        return false;
    const Id space(H5Dget_space(dataset), H5Sclose);
    return space.valid() && H5Sget_simple_extent_ndims(space.get()) == 0;
}

// Visits every link of the file (netCDF reads every group); stops at the
// first dataset that is a scale of rank 0 and keeps its name.
herr_t FindRankZeroScale(hid_t group, const char* name, const H5L_info_t*, void* found)
{
    const Id object(H5Oopen(group, name, H5P_DEFAULT), H5Oclose);
    if (!object.valid() || H5Iget_type(object.get()) != H5I_DATASET || !IsRankZeroScale(object.get()))
        return 0;
    *static_cast<std::string*>(found) = name;
    return 1;
}

std::string RankZeroScale(const std::string& path)
{
    // The close degree netCDF opens with: both may hold the file at once.
    const Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!access.valid() || H5Pset_fclose_degree(access.get(), H5F_CLOSE_WEAK) < 0)
        return std::string();
    const Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.get()), H5Fclose);
    if (!file.valid())
        return std::string();
    std::string found;
    H5Lvisit(file.get(), H5_INDEX_NAME, H5_ITER_NATIVE, FindRankZeroScale, &found);
    return found;
}

} // namespace

std::string UnreadableHdf5Layout(const std::string& path)
{
    std::string scale;
    // HDF5 would print its error stack for a file that is not HDF5.
    H5E_BEGIN_TRY
    {
        scale = RankZeroScale(path);
    }
    H5E_END_TRY;
    if (scale.empty())
        return std::string();
    return "unreadable HDF5 layout: dimension scale '" + scale + "' has no dimensions";
}

} // namespace sofa

#pragma once

// HDF5 layouts that netCDF cannot open safely, found with the HDF5 library
// itself before netCDF opens the file.

#include <string>

namespace sofa
{

// Why netCDF must not open the file at path, or empty when nothing stands in
// its way (also when the file is not HDF5, or HDF5 cannot open it: netCDF then
// reports it in its own words).
//
// netCDF 4.9 takes every dimension scale for a dimension of its first axis: a
// scale of rank 0 (a scalar, or an empty dataspace, as plain HDF5 writers make
// for the singleton dimension) makes nc_open read an uninitialised length and
// write through a null pointer, and the process dies inside nc_open.
std::string UnreadableHdf5Layout(const std::string& path);

} // namespace sofa

// NumPy's .npy format (version 1.0, little-endian), for plain n-dimensional
// arrays and for one structured record of named arrays. The bytes are built
// in memory; writing them safely is the caller's concern.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marlin::npy {

// One array: its element type as NumPy spells it ('<f4', '<f8', '<c8',
// '<c16', '<i4', '<u4'), its shape in C order, and its bytes.
struct Array {
    std::string descr;
    std::vector<std::size_t> shape;
    const void* data = nullptr;
    std::size_t bytes = 0;
};

// Element-type strings of the C++ types the outputs hold.
template <class T> const char* descr_of();
template <> inline const char* descr_of<float>() { return "<f4"; }
template <> inline const char* descr_of<double>() { return "<f8"; }
template <> inline const char* descr_of<std::complex<float>>() { return "<c8"; }
template <> inline const char* descr_of<std::complex<double>>() { return "<c16"; }
template <> inline const char* descr_of<int>() { return "<i4"; }
template <> inline const char* descr_of<unsigned>() { return "<u4"; }

template <class T>
Array array(const std::vector<T>& v, std::vector<std::size_t> shape)
{
    return Array{descr_of<T>(), std::move(shape), v.data(), v.size() * sizeof(T)};
}
template <class T>
Array array(const std::vector<T>& v) { return array(v, {v.size()}); }

// The .npy file of one array. Throws marlin::Error when the shape does not
// match the number of bytes.
std::string array_bytes(const Array& a);

// The .npy file of one record (shape ()) whose fields are the named arrays,
// in order: numpy.load(f)['name'] gives each.
std::string record_bytes(const std::vector<std::pair<std::string, Array>>& fields);

// The same file as its header and the fields' bytes where they are (the
// arrays' own memory, no copy): written one after another, the pieces are
// record_bytes.
struct Pieces {
    std::string header;
    std::vector<std::string_view> data;
    std::size_t size() const;
};
Pieces record_pieces(const std::vector<std::pair<std::string, Array>>& fields);

// The pieces written one after another into one string: the file's bytes.
std::string joined(const Pieces& pieces);

} // namespace marlin::npy

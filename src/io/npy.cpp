#include "npy.h"

#include <cstdint>
#include <marlin/error.h>

namespace marlin::npy {
namespace {

std::size_t element_size(const std::string& descr)
{
    // '<f4' -> 4: the digits after the kind letter.
    return std::stoul(descr.substr(2));
}

std::string shape_text(const std::vector<std::size_t>& shape)
{
    std::string s = "(";
    for (std::size_t n : shape)
        s += std::to_string(n) + ", ";
    // NumPy's own spelling: "(3,)" for one axis, "(2, 3)" for more.
    if (shape.size() > 1)
        s.resize(s.size() - 2);
    else if (shape.size() == 1)
        s.pop_back();
    return s + ")";
}

void check(const Array& a)
{
    std::size_t n = element_size(a.descr);
    for (std::size_t d : a.shape)
        n *= d;
    if (n != a.bytes)
        throw Error("internal error: an array of shape " + shape_text(a.shape) + " and type " + a.descr +
                    " cannot hold " + std::to_string(a.bytes) + " bytes");
}

// Magic, version 1.0, a 16-bit header length, and the header padded with
// blanks so that the data start on a multiple of 64 bytes, ending in '\n'.
std::string with_header(std::string h)
{
    std::size_t total = 10 + h.size() + 1;
    h.append((64 - total % 64) % 64, ' ');
    h += '\n';
    if (h.size() > 0xffff)
        throw Error("internal error: a .npy header of " + std::to_string(h.size()) + " bytes does not fit version 1.0");
    std::string out("\x93NUMPY\x01\x00", 8);
    out += char(h.size() & 0xff);
    out += char(h.size() >> 8);
    return out + h;
}

} // namespace

std::string array_bytes(const Array& a)
{
    check(a);
    const std::string header = with_header("{'descr': '" + a.descr + "', 'fortran_order': False, 'shape': " +
                                           shape_text(a.shape) + ", }");
    std::string out;
    out.reserve(header.size() + a.bytes);
    out += header;
    out.append(static_cast<const char*>(a.data), a.bytes);
    return out;
}

std::size_t Pieces::size() const
{
    std::size_t n = header.size();
    for (std::string_view d : data)
        n += d.size();
    return n;
}

Pieces record_pieces(const std::vector<std::pair<std::string, Array>>& fields)
{
    std::string descr = "[";
    for (const auto& [name, a] : fields) {
        check(a);
        if (descr.size() > 1)
            descr += ", ";
        descr += "('" + name + "', '" + a.descr + "', " + shape_text(a.shape) + ")";
    }
    descr += "]";
    Pieces out;
    out.header = with_header("{'descr': " + descr + ", 'fortran_order': False, 'shape': (), }");
    for (const auto& f : fields)
        out.data.emplace_back(static_cast<const char*>(f.second.data), f.second.bytes);
    return out;
}

std::string record_bytes(const std::vector<std::pair<std::string, Array>>& fields)
{
    return joined(record_pieces(fields));
}

std::string joined(const Pieces& pieces)
{
    // Its whole size at once: a string grown piece by piece would copy the
    // largest array again, and touch twice the memory.
    std::string out;
    out.reserve(pieces.size());
    out += pieces.header;
    for (std::string_view d : pieces.data)
        out.append(d.data(), d.size());
    return out;
}

} // namespace marlin::npy

// Window icons made from the pixels the installer carries.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <span>

namespace orvyne::installer::win {

// A 32-bit icon of size x size pixels from RGBA bytes, rows top down; null
// when the bytes do not fit the size or the system refuses. The caller
// destroys it.
HICON icon_from_rgba(std::span<const unsigned char> rgba, int size);

}  // namespace orvyne::installer::win

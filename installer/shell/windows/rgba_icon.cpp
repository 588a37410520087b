/*
 * Builds an HICON from RGBA pixels: it writes them into a 32-bit top-down DIB section with alpha,
 * pairs that with a monochrome mask, and lets CreateIconIndirect combine the two.
 */
#include "installer/shell/windows/rgba_icon.h"

namespace orvyne::installer::win {

HICON icon_from_rgba(std::span<const unsigned char> rgba, int size) {
    // Size 16 needs exactly 16*16*4 = 1024 bytes.
    if (rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    // A negative height makes row 0 the top row.
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    // With these masks each pixel sits in memory as B, G, R, A, so red and blue swap.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i + 0] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i + 0];
        out[i + 3] = rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    // Both bitmaps are deleted whether or not the icon was made.
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

}  // namespace orvyne::installer::win

// What the Windows panel tests see of a window: its client area captured from the screen, and
// written as a BMP file for a person to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/asio/panel/tests/views/panel_views.h"

using panelviews::Bright;
using panelviews::Picture;
using panelviews::Shade;
using panelviews::ShadeName;
using panelviews::ShadeOf;

// The window's client area as the screen shows it.
inline bool CaptureClient(HWND window, Picture* picture) {
    RECT client{};
    GetClientRect(window, &client);
    const int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) && bits;
    if (copied) {
        picture->width = width;
        picture->height = height;
        const auto* from = static_cast<const std::uint32_t*>(bits);
        picture->pixels.assign(from, from + static_cast<size_t>(width * height));
        for (std::uint32_t& p : picture->pixels) p &= 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return copied;
}

// The picture as an uncompressed 32-bit BMP file.
inline bool WriteBmp(const Picture& picture, const char* path) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = picture.width;
    header.biHeight = -picture.height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(picture.pixels.size() * 4);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + bytes;
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                         std::fwrite(&header, sizeof header, 1, out) == 1 &&
                         std::fwrite(picture.pixels.data(), 1, bytes, out) == bytes;
    return std::fclose(out) == 0 && written;
}

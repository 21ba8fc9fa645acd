#pragma once
// Per-monitor DPI on the Windows versions that have it, system DPI elsewhere. Main thread.
#include <windows.h>

namespace veluna::platform::win {

// Per-monitor awareness v2 where the system has it (Windows 10 1703 on), else
// per-monitor, else system-wide. Before the first window.
void enableDpiAwareness();

// The DPI the window is drawn at (96 is a scale factor of 1).
UINT dpiOf(HWND window);

// The frame around the client area of a window with these styles at `dpi`, as the
// positive widths of its left, top, right and bottom edges.
RECT frameInsets(DWORD style, DWORD exStyle, UINT dpi);

}  // namespace veluna::platform::win

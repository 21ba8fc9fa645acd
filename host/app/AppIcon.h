#pragma once
// The application's icon, drawn at any size: the window's 32 px one and the desktop
// theme's sizes of the Linux package come from this one drawing. Any thread.
#include <cstdint>
#include <vector>

namespace veluna::app {

// size x size RGBA, rows top to bottom, 4 bytes per pixel, not premultiplied.
std::vector<std::uint8_t> drawIcon(int size);

}  // namespace veluna::app

#pragma once
// The native save dialog: the user picks where a file goes. One implementation per
// window system (platform/gtk/ today).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Window.h"

namespace veluna::platform {

struct SaveRequest {
  std::string title;          // the dialog's title
  std::string suggestedName;  // the file name it proposes
  std::string filterName;     // for instance "CSV files"
  std::string extension;      // for instance "csv": the files the dialog lists
};

// Modal to parent when given; asks before replacing an existing file. None when the user
// cancels. Main thread only.
std::optional<std::filesystem::path> askSavePath(Window* parent, const SaveRequest& request);

}  // namespace veluna::platform

#pragma once
// The WebView2 runtime's version: read from its folder's name or the loader, compared
// with the oldest runtime that implements every interface WebView2Api.h declares. Pure.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veluna::platform::win {

// The first runtime with ICoreWebView2Settings3.
inline constexpr std::string_view kMinimumRuntimeVersion = "91.0.864.35";

using RuntimeVersion = std::array<std::uint32_t, 4>;

// "120.0.2210.91", also with a channel or other words after a space ("120.0.2210.91 beta");
// none for anything else.
std::optional<RuntimeVersion> parseRuntimeVersion(std::string_view text);

// Part by part, as numbers ("100.0.0.0" is newer than "91.0.864.35").
bool olderThanMinimum(const RuntimeVersion& version);

// The loader names a preview channel's runtime after its version ("120.0.2210.91 beta",
// "dev", "canary"); only the stable channel is used.
bool isPreviewChannel(std::string_view text);

}  // namespace veluna::platform::win

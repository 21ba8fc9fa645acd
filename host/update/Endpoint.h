#pragma once
// Turning a stored endpoint into the request address. Any thread.
#include <string>
#include <string_view>

namespace veluna::update {

// "%XX" sequences decoded; a "%" not followed by two hex digits stays as written.
std::string percentDecode(std::string_view text);

// Characters that may not stand in a URL path segment percent-encoded; "+" and the
// other sub-delimiters stay as they are (a "+" in a path is a plus, not a space).
std::string encodePathSegment(std::string_view text);

// The stored endpoint decoded, with {{target}}, {{arch}} and {{current_version}} filled in.
std::string fillEndpoint(std::string_view storedEndpoint, std::string_view target, std::string_view arch,
                         std::string_view currentVersion);

}  // namespace veluna::update

#pragma once
// The payload of "MDNS_SCAN_ADD", built from one resolved service instance. Any thread.
#include <string>
#include <string_view>

#include "bridge/Command.h"
#include "discovery/mdns/BrowseEvent.h"

namespace veluna::discovery {

// {name, host, port, addresses, properties}, members in that order.
bridge::Json mdnsEntry(const mdns::ResolvedService& service);

// True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUtf8(std::string_view s);
// The text itself when it is valid UTF-8, else each bad sequence replaced by U+FFFD, so
// that names from the network always serialise.
std::string toUtf8Lossy(std::string_view s);

}  // namespace veluna::discovery

#include "update/UpdateSettings.h"

#ifndef VE_LUNA_UPDATE_BASE_URL
#error "the update settings come from cmake/40-update.cmake"
#endif

namespace veluna::update {

std::string endpointFor(const std::string& baseUrl, const std::string& appGuid) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/zpr/update/" + appGuid +
         "/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D";
}

UpdateSettings defaultUpdateSettings(const app::AppContext& context) {
  UpdateSettings s;
  s.productName = context.productName;
  s.currentVersion = context.versionText;
  s.releaseBaseUrl = VE_LUNA_UPDATE_BASE_URL;
  s.prereleaseBaseUrl = VE_LUNA_UPDATE_PRERELEASE_BASE_URL;
  s.appGuid = VE_LUNA_UPDATE_APP_GUID;
  s.publicKey = VE_LUNA_UPDATE_PUBLIC_KEY;
  s.endpoints = {endpointFor(s.releaseBaseUrl, s.appGuid)};
  // The platform and architecture this build is for ("linux" or "windows", "x86_64").
  s.target = VE_LUNA_UPDATE_TARGET;
  s.arch = VE_LUNA_UPDATE_ARCH;
  return s;
}

}  // namespace veluna::update

#include "platform/gtk/EngineSettings.h"

#include <cstring>

namespace veluna::platform::gtk {
namespace {

// The web process keeps its memory in check itself once it grows past a limit far
// below WebKit's default (a share of the machine's memory): caches go first, then a
// full collection. Nothing is ever killed for it.
constexpr guint kWebProcessLimitMb = 256;

bool wanted(const SettingChosen& chosen, const char* name) {
  for (const EngineSetting& s : engineSettings())
    if (std::strcmp(s.name, name) == 0) return chosen(s);
  return false;
}

}  // namespace

const std::vector<EngineSetting>& engineSettings() {
  static const std::vector<EngineSetting> all = {
      // Painting without GL: without a GPU (Mesa's software rasteriser) the compositor costs
      // the web process about 90 MB and its threads; this page and a device page need none.
      {"hardware-acceleration-never", true, nullptr,
       [](WebKitSettings* s) { webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER); },
       nullptr, true},
      // One document from a local server: no memory cache of resources and no page cache.
      {"cache-model-document-viewer", false,
       [](WebKitWebContext* c) { webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER); }, nullptr},
      // There is no way back: the top document never leaves the application's page.
      {"back-forward-cache-off", false, nullptr, [](WebKitSettings* s) { webkit_settings_set_enable_page_cache(s, FALSE); }},
      {"webgl-off", false, nullptr, [](WebKitSettings* s) { webkit_settings_set_enable_webgl(s, FALSE); }},
      {"webaudio-off", false, nullptr, [](WebKitSettings* s) { webkit_settings_set_enable_webaudio(s, FALSE); }},
      {"media-off", false, nullptr, [](WebKitSettings* s) { webkit_settings_set_enable_media(s, FALSE); }},
      {"memory-pressure-limit", false, nullptr, nullptr},  // given to newWebContext
      {"site-specific-quirks-off", false, nullptr,
       [](WebKitSettings* s) { webkit_settings_set_enable_site_specific_quirks(s, FALSE); }},
      // Without it the web context probes the GL driver (EGL, and Mesa's software
      // rasteriser here) on the main thread before any web process can start; the views
      // paint without GL anyway. Set, the probe waits until the first web process has
      // been launched, so the two overlap. A value the user set is left as it is.
      // Without the DMA-BUF renderer there is no compositor on X11 either.
      {"dmabuf-renderer-off", true, nullptr, nullptr,
       [] { g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE); }, true},
  };
  return all;
}

bool keptSettings(const EngineSetting& setting) { return setting.kept; }

SettingChosen keptSettingsFor(bool screenshots) {
  if (!screenshots) return keptSettings;
  return [](const EngineSetting& s) { return s.kept && !s.withoutCompositor; };
}

void applyProcessSettings(const SettingChosen& chosen) {
  for (const EngineSetting& s : engineSettings())
    if (s.onProcess && chosen(s)) s.onProcess();
}

WebKitWebContext* newWebContext(const SettingChosen& chosen) {
  WebKitWebContext* context = nullptr;
  if (wanted(chosen, "memory-pressure-limit")) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessLimitMb);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    context = webkit_web_context_new();
  }
  for (const EngineSetting& s : engineSettings())
    if (s.onContext && chosen(s)) s.onContext(context);
  return context;
}

WebKitSettings* newViewSettings(const SettingChosen& chosen) {
  WebKitSettings* settings = webkit_settings_new();
  for (const EngineSetting& s : engineSettings())
    if (s.onView && chosen(s)) s.onView(settings);
  return settings;
}

}  // namespace veluna::platform::gtk

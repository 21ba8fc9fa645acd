#pragma once
// The engine set for what this application is: one local document of its own and a
// device's page in a frame. Each setting has a name, so that the start-up benchmark can
// measure what it does on its own (bench/startup); `kept` marks those the application
// applies, the others were tried and did not help. Needs nothing but WebKit.
//
// Painting without a compositor is the memory gain, and it is what a WebDriver session
// cannot live with: "Take Screenshot" waits for the compositor's next frame, and a view
// painting without one sends none once its page is still, so the command never answers.
// Under automation (tests and benchmarks that drive the window) those settings are left
// out; the application as users run it keeps them.
#include <functional>
#include <vector>

#include <webkit2/webkit2.h>

namespace veluna::platform::gtk {

struct EngineSetting {
  const char* name;
  bool kept;
  // One of these: on the context before its first view, or on each view's settings.
  void (*onContext)(WebKitWebContext*);
  void (*onView)(WebKitSettings*);
  // Or on the whole process (its environment), before the toolkit and the engine start.
  void (*onProcess)() = nullptr;
  // Paints without the compositor, so a WebDriver screenshot would never answer.
  bool withoutCompositor = false;
};

const std::vector<EngineSetting>& engineSettings();

// chosen(name): whether a setting applies; the application's own choice is keptSettings.
using SettingChosen = std::function<bool(const EngineSetting&)>;
bool keptSettings(const EngineSetting& setting);
// The kept settings, less those that would keep a WebDriver screenshot from answering.
SettingChosen keptSettingsFor(bool screenshots);

// The chosen process-wide settings; before gtk_init and the first web context.
void applyProcessSettings(const SettingChosen& chosen);
// A web context with the chosen settings (some must be given as it is created); the
// caller owns the reference.
WebKitWebContext* newWebContext(const SettingChosen& chosen);
// A view's settings with the chosen ones applied; the caller owns the reference.
WebKitSettings* newViewSettings(const SettingChosen& chosen);

}  // namespace veluna::platform::gtk

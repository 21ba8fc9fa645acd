// The update settings of the self-update test's build of VE-LUNA.exe: the application's
// own unit, given the test's release server and update key by cmake/79-win-app.cmake.
// The build's own copy in vl_update is then not linked in.
#include "update/UpdateSettings.cpp"

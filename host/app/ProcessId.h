#pragma once
// This process's id, for names that two instances must not share (temporary files).
// One implementation per platform (host/platform/*/app/ProcessId.cpp). Any thread.
namespace veluna::app {

unsigned long processId();

}  // namespace veluna::app

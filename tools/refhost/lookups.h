#pragma once
// What the plug-in finds when it looks a function up with GetProcAddress:
// the system's answer, or, to test what this system cannot show, a
// WaitOnAddress that fails, or nothing for a function the system lacks.
#include <windows.h>

#include <string>

namespace refhost {

class FailCount;

// The WaitOnAddress the plug-in looks up fails whenever the host thread
// waits in it during a proc and count says that call fails; elsewhere it
// works. False if the module does not import GetProcAddress.
bool FailWaitOnAddress(HMODULE module, FailCount& count);
// GetProcAddress finds no function of this name, as on a system without it.
bool HideFunction(HMODULE module, const std::string& name);

}  // namespace refhost

#pragma once
// What the plug-in finds when it looks a function up with GetProcAddress:
// the system's answer, or, to test what this system cannot show, a
// WaitOnAddress that fails, or nothing for a function the system lacks.
#include <string>

namespace refhost {

// The WaitOnAddress the plug-in looks up fails whenever the host thread
// waits in it during a proc; elsewhere it works. False if the module does
// not import GetProcAddress.
bool FailWaitOnAddress();
// GetProcAddress finds no function of this name, as on a system without it.
bool HideFunction(const std::string& name);

}  // namespace refhost

#pragma once
// A MessageBoxA stand-in that writes exactly what it was given to a file:
//   style=0x%08x\ncaption=<hex bytes>\ntext=<hex bytes>\n
// and answers OK, as a user closing the box would.
#include <windows.h>

#include <string>

namespace tools {

void SetMessageCaptureFile(const std::string& path);
int WINAPI CaptureMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

struct CapturedMessage {
    bool present = false;
    unsigned style = 0;
    std::string caption;
    std::string text;
};

// Reads a file written by CaptureMessageBoxA.
CapturedMessage ReadCapturedMessage(const std::string& path);

}  // namespace tools

// A module that is not a filter: it exports no GetFilterTable.
#include <windows.h>

extern "C" __declspec(dllexport) int NotAFilter() { return 0; }

#pragma once
// The texts a user must see, written here in UTF-8 and turned into code page
// 932 by the system, independently of the bytes the plug-in stores.
#include <string>

namespace support {

std::string Cp932(const char* utf8);
std::string UnexpectedErrorMessage(int code);
std::string ErrorWithDetailMessage(int code, const std::string& detail);
// The lines every box ends with: the file it is about and the log that
// explains it (written or not).
std::string BoxFooter(const std::string& file, const std::string& log, bool log_written = true);
std::string LoadFailureDetail(const std::string& name, const std::string& path, unsigned error);
std::string CopyDiffersDetail(const std::string& target_path, const std::string& copy_path,
                              const std::string& target, int workers);
std::string OtherBuildDetail(const std::string& other_build_path, const std::string& target_path);
// "%08x(system text without its final CR LF)", as the system gives it here,
// inserts ("%1") left as they are.
std::string SystemErrorForm(unsigned error);

}  // namespace support

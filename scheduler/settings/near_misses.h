#pragma once
// Files a user may have meant as the settings file: saved by an editor under
// another extension (tandrel-kelvra-x4.ini.txt, .txt, .cfg), with a blank in
// the name, or the file of another build or version (tandrel-kelvra-x2.ini);
// or under a common name (settings.ini, setting.ini, config.ini,
// <filter>.ini) holding a section of ours.
#include <string>
#include <vector>

namespace tandrel {

constexpr std::size_t kNearMissesListed = 8;

// Their names, in the folder of ini_path ("...\tandrel-kelvra-x4.ini"), any
// case, sorted, up to kNearMissesListed. The plug-in (plugin_file,
// "tandrel-kelvra-x4.auf") and copies of it kept as tandrel-kelvra-x4.auf.old,
// and its log, are not among them.
std::vector<std::string> SettingsNearMisses(const std::string& ini_path, const std::string& plugin_file);

}  // namespace tandrel

/*
 * Turns the text file target.cfg into a TargetConfig. ReadTargetConfig starts from the defaults
 * and walks the file line by line, drops comments and lines meant for other modules, and passes
 * each remaining key and value to Apply, which sets the matching field. Lines take effect in file
 * order, so a later one overrides an earlier one whatever their scopes. TargetConfig::Has later
 * looks a callback up in the stored list.
 */
#include "target_config.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace test_target {

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Numbers are read with base 0, so 0x10 is 16 and 010 is 8, and text that is no number counts as
// 0. An unknown key is ignored. The has_ and stalls flags tell a given value from an absent one:
// an empty name or frame 0 is a real setting. A negative settings becomes 0, since -1 stands for
// the defaults.
void Apply(TargetConfig& c, const std::string& key, const std::string& value) {
    const int number = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
    if (key == "callbacks") c.callbacks = value;
    else if (key == "init_result") c.init_result = number;
    else if (key == "null_table") c.null_table = number != 0;
    else if (key == "name") { c.has_name = true; c.name = value; }
    else if (key == "null_name") c.null_name = number != 0;
    else if (key == "extra") { c.has_extra = true; c.extra = value; }
    else if (key == "null_extra") c.null_extra = number != 0;
    else if (key == "flags") { c.has_flags = true; c.flags = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 0)); }
    else if (key == "log") c.log = number != 0;
    else if (key == "neighbors") {
        // A new list replaces the previous one. "-1,0,1" gives three offsets, an empty value none,
        // and an empty item between commas counts as 0.
        c.neighbors.clear();
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) c.neighbors.push_back(std::atoi(item.c_str()));
    }
    else if (key == "spare") c.spare = number != 0;
    else if (key == "resize") c.resize = number != 0;
    else if (key == "fail_every") c.fail_every = number;
    else if (key == "state") c.state = number != 0;
    else if (key == "work") c.work = number;
    else if (key == "call_services") c.call_services = number != 0;
    else if (key == "init_get_frame") c.init_get_frame = number != 0;
    else if (key == "update_get_frame") c.update_get_frame = number != 0;
    else if (key == "reserve") c.reserve = number;
    else if (key == "passthrough_result") c.passthrough_result = number;
    else if (key == "update_result") c.update_result = number;
    else if (key == "settings") c.settings = number < 0 ? 0 : number;
    else if (key == "log_words") c.log_words = number != 0;
    else if (key == "log_settings") c.log_settings = number != 0;
    else if (key == "stale_read") c.stale_read = number != 0;
    else if (key == "late_neighbors") c.late_neighbors = number != 0;
    else if (key == "stall_frame") { c.stalls = true; c.stall_frame = number; }
    else if (key == "probe") {
        c.probe.clear();
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) c.probe.push_back(item);
    }
    else if (key == "log_load") c.log_load = number != 0;
    else if (key == "log_geometry") c.log_geometry = number != 0;
    else if (key == "neighbors_in_clip") c.neighbors_in_clip = number != 0;
    else if (key == "write_neighbors") c.write_neighbors = number != 0;
    else if (key == "write_past_rows") c.write_past_rows = number != 0;
    else if (key == "read_past_rows") c.read_past_rows = number != 0;
    else if (key == "detect_entry") c.detect_entry = number != 0;
    else if (key == "entry_hold_us") c.entry_hold_us = number;
    else if (key == "race_passthrough") c.race_passthrough = number;
    else if (key == "stall_from") c.stall_from = number;
    else if (key == "helper_thread") c.helper_thread = number != 0;
    else if (key == "slow_from") c.slow_from = number;
    else if (key == "slow_ms") c.slow_ms = number;
    else if (key == "slow_heap_lock_ms") c.slow_heap_lock_ms = number;
    else if (key == "slow_loader_lock") c.slow_loader_lock = number != 0;
}

}  // namespace

// Items are compared whole and untrimmed, so "p1" does not match "p10", and a space after a comma
// would hide the name that follows.
bool TargetConfig::Has(const char* callback) const {
    std::stringstream list(callbacks);
    std::string item;
    while (std::getline(list, item, ','))
        if (item == callback) return true;
    return false;
}

TargetConfig ReadTargetConfig(const std::string& directory, const std::string& module_file) {
    TargetConfig config;
    std::FILE* file = std::fopen((directory + "target.cfg").c_str(), "rb");
    if (file == nullptr) return config;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The first equals sign splits the line, so a value may hold more of them; the colon is
        // sought in the key alone, so a value may hold colons too.
        const auto equals = text.find('=');
        if (text.empty() || text[0] == '#' || equals == std::string::npos) continue;
        std::string key = text.substr(0, equals);
        const std::string value = text.substr(equals + 1);
        const auto colon = key.find(':');
        if (colon != std::string::npos) {
            // A file name, or a filter's name for its file and every copy of it.
            const std::string scope = Lower(key.substr(0, colon));
            // For kelvra-2.dll the scopes kelvra-2.dll and kelvra both match; kelvra.dll matches
            // the first file only.
            if (scope != module_file && scope != module_file.substr(0, module_file.find_first_of("-."))) continue;
            key = key.substr(colon + 1);
        }
        Apply(config, key, value);
    }
    std::fclose(file);
    return config;
}

}  // namespace test_target

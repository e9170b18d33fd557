#pragma once
// What one scenario asks of the stand-in target, read from target.cfg beside
// the module. A line "key=value" holds for every module; "file.dll:key=value"
// only for the module of that file name; "name:key=value" for name.dll and
// every numbered copy of it (two filters of a chain in one folder).
#include <string>
#include <vector>

namespace test_target {

struct TargetConfig {
    std::string callbacks = "proc,init,exit,update,p1,p2,p3,p4,p5,p6,p7";
    int init_result = 1;
    bool null_table = false;
    bool has_name = false;
    std::string name;
    bool null_name = false;
    bool has_extra = false;
    std::string extra;
    bool null_extra = false;
    bool has_flags = false;
    unsigned flags = 0;
    bool log = false;
    std::vector<int> neighbors;
    bool spare = false;
    bool resize = false;
    int fail_every = 0;
    bool state = false;
    int work = 0;
    bool call_services = false;
    bool init_get_frame = false;
    bool update_get_frame = false;
    int reserve = -1;
    int passthrough_result = 1;
    int update_result = 1;
    int settings = -1;       // values in each settings array; -1: the defaults (3 and 2)
    bool log_words = false;  // init logs the record's host words (with log=1)
    bool log_settings = false;  // proc logs the first setting it computes with (with log=1)
    // Reads the first neighbour's image of the previous proc again, as a
    // filter that wrongly keeps it would.
    bool stale_read = false;
    // The neighbours are asked for after the work, and added to its result.
    bool late_neighbors = false;
    bool stalls = false;     // proc of stall_frame never returns: whoever waits for it blocks
    int stall_frame = 0;
    // Imports each proc calls once, as a filter's allocation sites would;
    // proc answers FALSE if one of them fails.
    std::vector<std::string> probe;
    // Every callback marks the module entered while it runs, and logs a
    // violation when it finds another thread inside; init and each
    // pass-through hold for entry_hold_us while marked.
    bool detect_entry = false;
    int entry_hold_us = 2000;
    // Proc has a thread of its own call pass-through K and waits for it, as a
    // host that relays from another thread during a frame would (0: none).
    int race_passthrough = 0;
    bool log_geometry = false;  // proc logs the picture's height and maximum it was given (with log=1)
    bool log_load = false;   // getft logs whether the allocation made when loaded succeeded (with log=1)
    int stall_from = -1;     // from this frame on, no proc returns; -1: none
    // Asks for no neighbour outside the clip, as a filter that knows its length.
    bool neighbors_in_clip = false;
    // Reads each neighbour past its own frame's rows, down to the picture's
    // maximum, as a filter that reads the whole image it is given.
    bool read_past_rows = false;
    // Writes into every neighbour's image once its own result is made, as a
    // filter that uses the images it is handed for scratch.
    bool write_neighbors = false;
    // The same past their rows: the last byte of each neighbour's image at
    // the picture's maximum height.
    bool write_past_rows = false;
    // Init starts a thread of the filter's own that waits for its exit; the
    // exit wakes it and waits for its end, which needs the loader lock.
    bool helper_thread = false;
    // From this frame on, each proc sleeps slow_ms first (-1: none); for the
    // last slow_heap_lock_ms of the sleep it holds the process heap's lock,
    // and after it starts a thread and waits for its end (slow_loader_lock),
    // which needs the loader lock.
    int slow_from = -1;
    int slow_ms = 0;
    int slow_heap_lock_ms = 0;
    bool slow_loader_lock = false;

    bool Has(const char* callback) const;
};

// Reads directory/target.cfg for the module named module_file (lower case).
TargetConfig ReadTargetConfig(const std::string& directory, const std::string& module_file);

}  // namespace test_target

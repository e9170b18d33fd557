#pragma once
// A folder laid out as a user would install the plug-in beside the target,
// and sessions played on it by the reference host.
#include <string>
#include <vector>

#include "tools/common/message_capture.h"

namespace support {

struct HostRun {
    unsigned long exit_code = 0;
    std::vector<std::string> lines;
    tools::CapturedMessage message;

    // Lines that begin with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const;
    bool Has(const std::string& line) const;
    std::string Text() const;  // for failure messages
};

class Scenario {
public:
    // Named after the running test unless a name is given.
    explicit Scenario(const std::string& name = "");

    const std::string& dir() const { return dir_; }
    // dist/tandrel-<target>-x<workers>.auf, returns its file name.
    std::string AddPlugin(const std::string& target, int workers);
    // <target>.dll and <target>-2.dll .. <target>-<modules>.dll.
    void AddTarget(const std::string& target, int modules);
    void AddFile(const std::string& from, const std::string& name);
    void Configure(const std::string& config_text);
    // The settings file beside plugin_file (same name, .ini), holding text.
    void WriteSettings(const std::string& plugin_file, const std::string& text);
    // [schedule] mode=<mode> for plugin_file.
    void ChooseSchedule(const std::string& plugin_file, const std::string& mode);

    HostRun Run(const std::string& module, const std::vector<std::string>& args) const;
    std::vector<std::string> Log(const std::string& module_file) const;
    // The text after "name: " on the last such line of the session report
    // beside plugin_file, or "" without one.
    std::string ReportText(const std::string& plugin_file, const std::string& name) const;

private:
    std::string dir_;
};

}  // namespace support

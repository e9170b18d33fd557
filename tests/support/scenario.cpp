/*
 * Plays sessions of the reference host in a scratch folder and hands back what they left behind. A
 * Scenario creates its folder, tests fill it with plug-ins, targets and settings, and Run starts
 * refhost.exe on it and collects the exit code, the report lines and any captured message. Log and
 * ReportText read files from the same folder afterwards. A listener registered at start-up deletes
 * the folder of a test that passed, so it must derive the same folder name as an unnamed Scenario.
 */
#include "support/scenario.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"
#include "test_environment.h"

namespace support {

std::vector<std::string> HostRun::Lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

bool HostRun::Has(const std::string& line) const {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

std::string HostRun::Text() const {
    std::string text = "exit code " + std::to_string(exit_code) + "\n";
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

namespace {

// Parameterised tests have slashes in their names, which would otherwise split the folder:
// "Suite/0.Name/1" becomes "Suite_0.Name_1".
std::string FolderFor(const ::testing::TestInfo& test) {
    std::string folder = std::string(test.test_suite_name()) + "." + test.name();
    for (char& c : folder)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return folder;
}

// A passed test's folder goes with it: each holds its own copies of the
// plug-ins and filters, and a whole run's would fill gigabytes. A failed
// test's stays, to be looked at; so does one named apart from its test.
class PassedFolderRemover : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Passed() || test.result()->Skipped()) return;
        const std::string folder =
            WindowsPath(std::string(test_environment::kScratchDir) + "/" + FolderFor(test));
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
        // This succeeds only on an empty folder, so one that holds a subfolder stays, without its
        // plain files.
        RemoveDirectoryA(folder.c_str());
    }
};

// Every test program links this file: the listener is there for all of them.
const bool kRemoverInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PassedFolderRemover);
    // The constant exists for its initialiser, which runs before main; the listener list owns the
    // object appended to it.
    return true;
}();

}  // namespace

Scenario::Scenario(const std::string& name) {
    std::string folder = name;
    // current_test_info is null outside a running test, so a Scenario built elsewhere needs a
    // name.
    if (folder.empty()) folder = FolderFor(*::testing::UnitTest::GetInstance()->current_test_info());
    for (char& c : folder)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    dir_ = FreshFolder(folder);
}

std::string Scenario::AddPlugin(const std::string& target, int workers) {
    const std::string file = "tandrel-" + target + "-x" + std::to_string(workers) + ".auf";
    CopyFileTo(DistFile(file), dir_ + "\\" + file);
    return file;
}

void Scenario::AddTarget(const std::string& target, int modules) {
    // With modules 3, kelvra gives kelvra.dll, kelvra-2.dll and kelvra-3.dll; 1 or less gives just
    // the first.
    AddFile(test_environment::kTargetDll, target + ".dll");
    for (int n = 2; n <= modules; ++n)
        AddFile(test_environment::kTargetDll, target + "-" + std::to_string(n) + ".dll");
}

void Scenario::AddFile(const std::string& from, const std::string& name) {
    CopyFileTo(from, dir_ + "\\" + name);
}

void Scenario::Configure(const std::string& config_text) {
    WriteTextFile(dir_ + "\\target.cfg", config_text);
}

void Scenario::WriteSettings(const std::string& plugin_file, const std::string& text) {
    WriteTextFile(dir_ + "\\" + plugin_file.substr(0, plugin_file.rfind('.')) + ".ini", text);
}

void Scenario::ChooseSchedule(const std::string& plugin_file, const std::string& mode) {
    WriteSettings(plugin_file, "[schedule]\nmode=" + mode + "\n");
}

HostRun Scenario::Run(const std::string& module, const std::vector<std::string>& args) const {
    const std::string report = dir_ + "\\report.txt";
    const std::string capture = dir_ + "\\message.txt";
    // Leftovers of an earlier run must go first: otherwise a run that writes no report or message
    // would return the old ones.
    DeleteFileA(report.c_str());
    DeleteFileA(capture.c_str());
    std::string command = "\"" + DistFile("refhost.exe") + "\" --dir \"" + dir_ + "\" --module " +
                          module + " --report \"" + report + "\" --capture \"" + capture + "\"";
    // Arguments are joined unquoted, so one with spaces must bring its own quotes.
    for (const std::string& arg : args) command += " " + arg;
    HostRun run;
    run.exit_code = RunProcess(command);
    run.lines = ReadLines(report);
    if (FileExists(capture)) run.message = tools::ReadCapturedMessage(capture);
    if (run.exit_code == kChildHung) ADD_FAILURE() << "the reference host hung; it had reported:\n" << run.Text();
    return run;
}

std::vector<std::string> Scenario::Log(const std::string& module_file) const {
    // The suffix is added to the whole name, as in kelvra-2.dll.log, where ReportText replaces the
    // extension.
    return ReadLines(dir_ + "\\" + module_file + ".log");
}

std::string Scenario::ReportText(const std::string& plugin_file, const std::string& name) const {
    const std::string log = dir_ + "\\" + plugin_file.substr(0, plugin_file.rfind('.')) + ".log";
    // Later matches overwrite earlier ones, which is how the last line wins.
    std::string text;
    for (const std::string& line : ReadLines(log))
        if (line.rfind(name + ": ", 0) == 0) text = line.substr(name.size() + 2);
    // Its lines end with CRLF.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace support

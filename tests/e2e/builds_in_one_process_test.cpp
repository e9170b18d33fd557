// Two builds in one process, as a host that loads every plug-in of its folder
// would have them: of one filter they would share its modules, and the second
// is refused before it loads any; of two filters both run. The reference host
// loads one module, so a child of this program loads the builds itself.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "support/child_process.h"
#include "support/expected_texts.h"
#include "support/scenario.h"
#include "tools/common/import_patch.h"

namespace {

using support::Scenario;

constexpr char kFolderVariable[] = "TANDREL_TEST_BUILDS_FOLDER";

struct TwoBuildsCase {
    const char* name;
    const char* first;   // plug-in file, loaded and asked for its table first
    const char* second;  // then this one
    bool unload_first;   // FreeLibrary on the first before the second loads
    bool second_in_capitals;  // the second loaded through its path in capitals
    bool second_refused;
};

const TwoBuildsCase kTwoBuildsCases[] = {
    {"SecondBuildOfOneFilterIsRefused", "tandrel-kelvra-x2.auf", "tandrel-kelvra-x4.auf", false, false, true},
    {"SamePathInOtherCaseIsRefused", "tandrel-kelvra-x4.auf", "tandrel-kelvra-x3.auf", false, true, true},
    {"OtherBuildLoadsOnceTheFirstIsUnloaded", "tandrel-kelvra-x2.auf", "tandrel-kelvra-x4.auf", true, false, false},
    {"BuildsOfTwoFiltersBothLoad", "tandrel-kelvra-x4.auf", "tandrel-dunmoss-x2.auf", false, false, false},
};

void PrintTo(const TwoBuildsCase& c, std::ostream* out) { *out << c.name; }

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The build's table, its box captured as the child's.
HMODULE LoadBuild(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    EXPECT_NE(module, nullptr) << path << ": error " << GetLastError();
    if (module == nullptr) return nullptr;
    EXPECT_NE(tools::PatchImport(module, "USER32.dll", "MessageBoxA",
                                 reinterpret_cast<void*>(&tools::CaptureMessageBoxA)),
              nullptr);
    auto entry = reinterpret_cast<tandrel::FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    EXPECT_NE(entry, nullptr) << path;
    if (entry != nullptr) EXPECT_NE(entry(), nullptr) << path;
    return module;
}

// Each case a child of its own, so that cases run at once keep their boxes apart.
void LoadTwoBuilds(const std::string& name) {
    support::EnterChildCase();
    const std::string folder = std::getenv(kFolderVariable);
    for (const TwoBuildsCase& c : kTwoBuildsCases) {
        if (name != c.name) continue;
        HMODULE first = LoadBuild(folder + "\\" + c.first);
        if (c.unload_first) {
            EXPECT_TRUE(FreeLibrary(first));
            EXPECT_EQ(GetModuleHandleA((folder + "\\" + c.first).c_str()), nullptr) << "still loaded";
        }
        LoadBuild((c.second_in_capitals ? Upper(folder) : folder) + "\\" + c.second);
    }
    support::LeaveChildCase();
}

CHILD_CASE(SecondBuildOfOneFilterIsRefused) { LoadTwoBuilds("SecondBuildOfOneFilterIsRefused"); }
CHILD_CASE(SamePathInOtherCaseIsRefused) { LoadTwoBuilds("SamePathInOtherCaseIsRefused"); }
CHILD_CASE(OtherBuildLoadsOnceTheFirstIsUnloaded) { LoadTwoBuilds("OtherBuildLoadsOnceTheFirstIsUnloaded"); }
CHILD_CASE(BuildsOfTwoFiltersBothLoad) { LoadTwoBuilds("BuildsOfTwoFiltersBothLoad"); }

class TwoBuilds : public ::testing::TestWithParam<TwoBuildsCase> {};

TEST_P(TwoBuilds, InOneProcess) {
    const TwoBuildsCase& c = GetParam();
    Scenario scenario;
    scenario.AddPlugin("kelvra", 2);
    scenario.AddPlugin("kelvra", 3);
    scenario.AddPlugin("kelvra", 4);
    scenario.AddPlugin("dunmoss", 2);
    scenario.AddTarget("kelvra", 4);
    scenario.AddTarget("dunmoss", 2);
    scenario.Configure("log=1\n");
    SetEnvironmentVariableA(kFolderVariable, scenario.dir().c_str());
    const support::ChildOutcome outcome = support::RunChildCase(c.name);
    SetEnvironmentVariableA(kFolderVariable, nullptr);

    const auto kelvra_log = scenario.Log("kelvra.dll");
    const auto tables = std::count(kelvra_log.begin(), kelvra_log.end(), "getft");
    if (c.second_refused) {
        EXPECT_EQ(outcome.exit_code, 0u) << "FatalError ends the process with 0";
        ASSERT_TRUE(outcome.message.present) << "no box; exit code " << outcome.exit_code;
        EXPECT_EQ(outcome.message.caption, c.second);
        const std::string target_folder = c.second_in_capitals ? Upper(scenario.dir()) : scenario.dir();
        // The box is about the build refused, and its log is beside it.
        const std::string second = std::string(c.second);
        EXPECT_EQ(outcome.message.text,
                  support::ErrorWithDetailMessage(
                      2406, support::OtherBuildDetail(scenario.dir() + "\\" + c.first,
                                                      target_folder + "\\kelvra.dll")) +
                      support::BoxFooter(target_folder + "\\" + second,
                                         target_folder + "\\" + second.substr(0, second.rfind('.')) + ".log"));
        EXPECT_EQ(tables, 1) << "the refused build asked the filter for its table";
    } else {
        EXPECT_EQ(outcome.exit_code, support::kChildFinished);
        EXPECT_FALSE(outcome.message.present) << outcome.message.text;
        EXPECT_EQ(tables, std::string(c.second).find("kelvra") != std::string::npos ? 2 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoBuilds, ::testing::ValuesIn(kTwoBuildsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A Japanese user's system: this program runs with LC_ALL=ja_JP.UTF-8, which
// gives Wine's processes, and the tools and host they start, a Japanese
// interface language and code page 932. What the copy tool prints and what
// the log holds, byte for byte.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/language.h"
#include "support/child_process.h"
#include "support/japanese_text.h"
#include "support/paths.h"
#include "support/scenario.h"
#include "tandrel_version.h"
#include "test_environment.h"

namespace {

using support::Cp932;
using support::Scenario;

// Runs the tool with its output sent to a file in the scenario's folder, and returns what it
// printed in the bytes it used, with the version line and the carriage returns taken out. The exit
// code comes back through the pointer, so a test can judge code and text separately.
std::string RunCopyTool(const std::string& tool, const std::string& args, const Scenario& scenario,
                        unsigned long* exit_code) {
    const std::string output = scenario.dir() + "\\tool-output.txt";
    *exit_code = support::RunProcess("\"" + support::DistFile(tool) + "\" " + args, output);
    std::string text;
    // Lines end in a bare newline from here on, so the expected texts can be written with \n
    // alone.
    for (char c : support::ReadTextFile(output))
        if (c != '\r') text += c;
    // Its first line is its version, whatever the language.
    const std::string first = "Tandrel " TANDREL_VERSION " (" + tool + ")\n";
    // EXPECT rather than ASSERT: gtest's fatal assertions can't be used in a function that returns
    // a value.
    EXPECT_EQ(text.substr(0, first.size()), first) << text;
    // Cut only when it matches; otherwise the text stays whole and the caller's comparison shows
    // what was really printed.
    if (text.compare(0, first.size(), first) == 0) text.erase(0, first.size());
    return text;
}

// Checks the ground the other tests stand on: if this fails, look at the environment before the
// texts they compare.
TEST(JapaneseSystem, IsSeenAsOne) {
    EXPECT_EQ(GetACP(), 932u) << "run without LC_ALL=ja_JP.UTF-8?";
    // The sublanguage is masked off: ja-JP is 0x0411, whose low ten bits, 0x11, are LANG_JAPANESE.
    EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_JAPANESE) << GetUserDefaultUILanguage();
    EXPECT_EQ(tandrel::SystemLanguage(), tandrel::Language::Japanese);
}

TEST(JapaneseCopyTool, SaysReadyInCodePage932) {
    Scenario scenario("Japanese_CopyToolReady");
    scenario.AddPlugin("kelvra", 3);
    scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
    // The same DLL under a numbered name, so it already counts as a copy. Of the two copies x3
    // needs, 3 is kept and only 2 is made, and the expected text names them in that order.
    scenario.AddFile(test_environment::kTargetDll, "kelvra-3.dll");
    unsigned long exit_code = 0;
    const std::string output = RunCopyTool("tandrel-kelvra-x3-copies.exe", "\"" + scenario.dir() + "\"", scenario, &exit_code);
    EXPECT_EQ(exit_code, 0u) << support::Utf8(output);
    // The whole output is compared, so an extra, missing or reordered line fails as surely as a
    // wrong byte. Utf8 is only for making the failure message readable.
    EXPECT_EQ(output, Cp932(u8"フォルダー: " + scenario.dir() + u8"（指定されたフォルダー）\n"
                            u8"kelvra-3.dll はそのまま: すでに kelvra.dll のコピーです\n"
                            u8"kelvra-2.dll を作りました\n"
                            u8"準備完了: " + scenario.dir() +
                            u8" の tandrel-kelvra-x3.auf は kelvra.dll とそのコピーを 3 個のワーカーで動かします\n"))
        << support::Utf8(output);
}

TEST(JapaneseCopyTool, EndsARefusalWithNotReady) {
    Scenario scenario("Japanese_CopyToolRefused");
    scenario.AddPlugin("kelvra", 3);
    scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
    // Plain text where a copy belongs: the tool must refuse to overwrite it, exit with 1, and end
    // by saying that the folder is unchanged.
    support::WriteTextFile(scenario.dir() + "\\kelvra-2.dll", "someone else's file");
    unsigned long exit_code = 0;
    const std::string output = RunCopyTool("tandrel-kelvra-x3-copies.exe", "\"" + scenario.dir() + "\"", scenario, &exit_code);
    EXPECT_EQ(exit_code, 1u) << support::Utf8(output);
    EXPECT_EQ(output, Cp932(u8"フォルダー: " + scenario.dir() + u8"（指定されたフォルダー）\n"
                            u8"kelvra-2.dll は上書きしません: kelvra.dll のコピーではありません。別の場所に移してから、"
                            u8"もう一度実行してください\n"
                            u8"準備できていません: 番号付きのコピーの名前のファイル（上記）が kelvra.dll のコピーでは"
                            u8"ありません。別の場所に移してから、もう一度実行してください\n" +
                            scenario.dir() + u8" の中は何も変えていません\n"))
        << support::Utf8(output);
}

// The option, and else the plug-in's settings file in the folder, over the system's language.
TEST(JapaneseCopyTool, SpeaksEnglishWhenTheOptionOrTheSettingsFileSaySo) {
    for (const bool by_option : {true, false}) {
        Scenario scenario(by_option ? "Japanese_CopyToolOption" : "Japanese_CopyToolSetting");
        const std::string plugin = scenario.AddPlugin("kelvra", 3);
        scenario.AddFile(test_environment::kTargetDll, "kelvra.dll");
        // Written only in the second round, so each round has a single source for the choice of
        // English.
        if (!by_option) scenario.WriteSettings(plugin, "[report]\nlanguage=en\n");
        unsigned long exit_code = 0;
        const std::string output = RunCopyTool("tandrel-kelvra-x3-copies.exe",
                                               (by_option ? "--language=en \"" : "\"") + scenario.dir() + "\"",
                                               scenario, &exit_code);
        EXPECT_EQ(exit_code, 0u) << output;
        EXPECT_EQ(output.substr(0, output.find('\n')), "folder: " + scenario.dir() + " (the folder given)") << output;
        // The leading newline ties the match to the start of a line after the first.
        EXPECT_NE(output.find("\nready: tandrel-kelvra-x3.auf in "), std::string::npos) << output;
    }
}

constexpr char kPlugin[] = "tandrel-kelvra-x4.auf";

// The value after "label: " on the block's line, in UTF-8, "" if none.
std::string Field(const std::vector<std::string>& log, const std::string& label_utf8) {
    const std::string label = Cp932(label_utf8 + ": ");
    // The first line that begins with the label wins, and a trailing carriage return is dropped:
    // "コード: 2361\r" gives "2361". As the match starts at column 0, the label of an indented line
    // must include its spaces.
    for (const std::string& line : log)
        if (line.rfind(label, 0) == 0) return line.substr(label.size(), line.size() - label.size() - (line.back() == '\r'));
    return "";
}

// The log as UTF-8, for failure messages only; comparisons use the raw lines.
std::string Shown(const std::vector<std::string>& log) {
    std::string all;
    for (const std::string& line : log) all += support::Utf8(line) + "\n";
    return all;
}

TEST(JapaneseLog, AFatalBlockSaysWhatToDoInJapanese) {
    Scenario scenario("Japanese_FatalLog");
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    // Makes the third module alone report another filter's name, which is what brings on the fatal
    // block.
    scenario.Configure("kelvra-3.dll:name=dunmoss\n");
    const auto run = scenario.Run(kPlugin, {"getft", "init", "exit"});
    ASSERT_TRUE(run.message.present) << run.Text();
    const std::vector<std::string> log = scenario.Log("tandrel-kelvra-x4");
    // Fatal, because log[0] is read next.
    ASSERT_FALSE(log.empty());
    // A test of the prefix only; the rest of the heading is left open.
    EXPECT_EQ(log[0].rfind(Cp932(u8"== 致命的なエラー "), 0), 0u) << Shown(log);
    EXPECT_EQ(Field(log, u8"コード"), "2361") << Shown(log);
    EXPECT_EQ(Field(log, u8"意味"),
              Cp932(u8"kelvra-3.dll は、このビルドの対象とは別のフィルタです（名前が違うか、名前がありません）。"))
        << Shown(log);
    // The advice covers the whole range of copies, 2 to 4, though only kelvra-3.dll was changed.
    EXPECT_EQ(Field(log, u8"対処"),
              Cp932(u8"kelvra-2.dll～kelvra-4.dll を削除して tandrel-kelvra-x4-copies.exe を実行してください。"
                    u8"kelvra.dll が別のフィルタだと表示されたら、そのフィルタ用のビルドを使ってください。"))
        << Shown(log);
}

TEST(JapaneseLog, SpeaksEnglishWhenTheSettingsFileSaysSo) {
    Scenario scenario("Japanese_FatalLogInEnglish");
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("kelvra-3.dll:name=dunmoss\n");
    // Saved as UTF-8, with a full-width equals sign and value: the English block below shows that
    // these are read like "language=en". The test further down saves its settings in code page 932
    // instead.
    scenario.WriteSettings(kPlugin, u8"[report]\nlanguage＝ｅｎ\n");
    const auto run = scenario.Run(kPlugin, {"getft", "init", "exit"});
    ASSERT_TRUE(run.message.present) << run.Text();
    const std::vector<std::string> log = scenario.Log("tandrel-kelvra-x4");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("== fatal error ", 0), 0u) << Shown(log);
    EXPECT_EQ(Field(log, "what to do"),
              "delete kelvra-2.dll to kelvra-4.dll and run tandrel-kelvra-x4-copies.exe; if it says kelvra.dll is "
              "another filter, use a build made for that filter")
        << Shown(log);
}

TEST(JapaneseLog, TheReportAndTheSettingsNotesAreJapanese) {
    Scenario scenario("Japanese_Report");
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    // The filter a second time, as .auf beside the .dll, to draw the plug-in folder warning
    // checked last.
    scenario.AddFile(test_environment::kTargetDll, "kelvra.auf");
    scenario.WriteSettings(kPlugin, Cp932(u8"; 設定\n[report]\nfile＝１\n[memory]\nbudget=lots\n"));
    const auto run = scenario.Run(kPlugin, {"--frames", "8", "getft", "init", "play=all", "exit"});
    // An unusable budget is only noted in the log: the session runs on with the default and shows
    // no message.
    EXPECT_FALSE(run.message.present) << run.message.text;
    const std::vector<std::string> log = scenario.Log("tandrel-kelvra-x4");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind(Cp932(u8"== セッションの報告 "), 0), 0u) << Shown(log);
    EXPECT_EQ(Field(log, u8"ワーカー数"), "4") << Shown(log);
    // Eight because the clip has 8 frames and play=all asks for each once.
    EXPECT_EQ(Field(log, u8"求められたフレーム"), "8") << Shown(log);
    EXPECT_EQ(Field(log, u8"設定ファイル"), Cp932(u8"tandrel-kelvra-x4.ini を読みました")) << Shown(log);
    // The two leading spaces are the note's indentation, and the setting is quoted as it was
    // written.
    EXPECT_EQ(Field(log, u8"  5 行目 \"budget=lots\""),
              Cp932(u8"MB 単位の整数ではありません（600、600MB、1GB など）。既定の予算を使います"))
        << Shown(log);
    EXPECT_EQ(Field(log, u8"プラグインのフォルダー"),
              Cp932(u8"kelvra.auf が kelvra.dll と同じフォルダーにあります: ホストがフィルタを2回読み込み、"
                    u8"メニューにも2つ出します。kelvra.auf をプラグインのフォルダーの外に移してください"
                    u8"（kelvra.dll は残します）"))
        << Shown(log);
}

}  // namespace

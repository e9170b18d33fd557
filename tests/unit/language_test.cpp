// Speaking the user's language: the catalogues, the settings file read as a
// Japanese user writes it, and the blocks in Japanese byte for byte.
#include <windows.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "diag/fatal_log.h"
#include "diag/fixed_text.h"
#include "diag/language.h"
#include "diag/session_report.h"
#include "diag/texts.h"
#include "scheduler/settings/schedule_settings.h"
#include "scheduler/settings/near_misses.h"
#include "support/japanese_text.h"
#include "support/paths.h"
#include "tools/copies/copy_texts.h"

namespace {

using namespace tandrel;
using support::Cp932;

// The names a text fills in: {1}.. and {file}, {tool}...
std::set<std::string> Fields(const std::string& text) {
    // A set, so the two languages may use a name in a different order or a different number of
    // times, as their grammar needs.
    std::set<std::string> names;
    const std::regex field("\\{([0-9]|file|filter|copies|tool|plugin)\\}");
    // Read over the UTF-16 text, so that no second byte of a pair counts.
    const std::string utf8 = support::Utf8(text);
    for (std::sregex_iterator it(utf8.begin(), utf8.end(), field), end; it != end; ++it) names.insert((*it)[0]);
    return names;
}

// Each row: its Japanese is code page 932 and fills in the names its English does.
template <class Id, class TextOf>
void ExpectBothLanguagesSayTheSame(int count, TextOf text_of) {
    // The ids are taken to run from 0 without gaps up to Count, which is itself no text.
    for (int i = 0; i < count; ++i) {
        const std::string en = text_of(Language::English, static_cast<Id>(i));
        const std::string ja = text_of(Language::Japanese, static_cast<Id>(i));
        EXPECT_FALSE(en.empty()) << i;
        EXPECT_TRUE(support::IsCp932(ja)) << en;
        // Code page 932 has more than one byte pair for some characters, so a text can be valid
        // and still come back from UTF-16 as other bytes.
        EXPECT_EQ(Cp932(support::Utf8(ja)), ja) << en << " does not come back from UTF-16 as it was";
        EXPECT_EQ(Fields(en), Fields(ja)) << en << "\n" << support::Utf8(ja);
        // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative
        // and pass the check.
        for (unsigned char c : en) EXPECT_LT(c, 0x80) << en;
    }
}

// Whatever room is left, a full buffer ends on a whole character.
TEST(FixedTextCut, NeverSplitsATwoByteCharacter) {
    const std::string japanese = support::Cp932(u8"ログ: 日本語");  // "ログ" then ": " then three kanji
    ASSERT_EQ(japanese.size(), 12u);
    // From room for nothing but the terminator up to 13 bytes, which holds all 12 and the
    // terminator.
    for (std::size_t size = 1; size <= japanese.size() + 1; ++size) {
        char out[32];
        tandrel::FixedText text(out, size);
        text.Add(japanese.c_str());
        const std::string made(out, text.length());
        EXPECT_TRUE(support::IsCp932(made)) << "size " << size << ": " << support::Utf8(made);
        EXPECT_EQ(made, japanese.substr(0, made.size())) << "size " << size;
        // With size 8 there is room for 7 bytes: the first 6 fit, and the next kanji needs 2 where
        // 1 is left, so 6 are kept. Keeping far fewer, such as nothing at all, would pass the two
        // checks above but not this one.
        EXPECT_GE(made.size() + 2, size - 1) << "size " << size << ": more cut than one character";
    }
}

TEST(Catalogue, EveryJapaneseTextIsCodePage932AndFillsInWhatTheEnglishDoes) {
    ExpectBothLanguagesSayTheSame<Text>(static_cast<int>(Text::Count), [](Language l, Text id) { return SayIn(l, id); });
    ExpectBothLanguagesSayTheSame<copies::Say>(static_cast<int>(copies::Say::Count),
                                               [](Language l, copies::Say id) { return copies::CopyText(l, id); });
}

TEST(Language, TheSystemsIsJapaneseOnlyWithAJapaneseInterfaceOrCodePage932) {
    // The expected answer is worked out from the machine's own settings, so the test holds on a
    // Japanese system and on any other.
    const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE || GetACP() == 932;
    EXPECT_EQ(SystemLanguage(), japanese ? Language::Japanese : Language::English)
        << "ui " << GetUserDefaultUILanguage() << " code page " << GetACP();
    ChooseLanguage(Language::Japanese);
    EXPECT_EQ(UserLanguage(), Language::Japanese);
    ChooseLanguage(Language::English);
    EXPECT_EQ(UserLanguage(), Language::English);
    // The chosen language is shared by the whole process, so each test that changes it puts the
    // system's back for the tests after it.
    ChooseLanguage(SystemLanguage());
}

struct LanguageWord {
    const char* word;
    bool known;
    Language language;
};

TEST(Language, TheSettingTakesTheUsualWords) {
    // "jap" is there to show that the beginning of a known word is not enough.
    const LanguageWord kWords[] = {{"ja", true, Language::Japanese}, {"jp", true, Language::Japanese},
                                   {"japanese", true, Language::Japanese}, {"en", true, Language::English},
                                   {"english", true, Language::English}, {"fr", false, Language::English},
                                   {"", false, Language::English}, {"jap", false, Language::English}};
    for (const LanguageWord& w : kWords) {
        Language language = Language::English;
        EXPECT_EQ(ParseLanguage(w.word, &language), w.known) << w.word;
        // For an unknown word only the return value is checked, so the language column of those
        // rows has no effect.
        if (w.known) EXPECT_EQ(language, w.language) << w.word;
    }
}

// Lines of a block, without their CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the text up to the next CR LF and goes on behind it, so a blank line becomes
    // an empty string: "a\r\n\r\n" gives "a" and "". Text after the last CR LF is dropped.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The whole line has to be equal: a label with the wrong value, or with something after it, does
// not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += support::Utf8(l) + "\n";
    return all;
}

TEST(FatalBlock, InJapaneseSaysWhatToDoWordForWord) {
    // The block takes the language in force when it is formatted, so this has to come before the
    // call.
    ChooseLanguage(Language::Japanese);
    char block[8192];
    const std::string text(block, FormatFatalBlock(2384, "C:\\Host\\Plugins\\kelvra-2.dll", ERROR_SUCCESS, block,
                                                   sizeof block));
    // Put back at once, before any ASSERT: a failing one returns from the test, and the tests
    // after it would run in Japanese.
    ChooseLanguage(SystemLanguage());
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 6u) << Shown(lines);
    // rfind from position 0 only tests the beginning, as the rest of the heading is not fixed
    // here.
    EXPECT_EQ(lines[0].rfind(Cp932(u8"== 致命的なエラー "), 0), 0u) << Shown(lines);
    EXPECT_TRUE(Has(lines, Cp932(u8"コード: 2384"))) << Shown(lines);
    EXPECT_TRUE(Has(lines, Cp932(u8"ファイル: C:\\Host\\Plugins\\kelvra-2.dll"))) << Shown(lines);
    EXPECT_TRUE(Has(lines, Cp932(u8"システムの理由: -"))) << Shown(lines);
    EXPECT_TRUE(Has(lines, Cp932(u8"意味: kelvra-2.dll は kelvra.dll とバイト単位で同じファイルではありません。"
                                 u8"フィルタの古いバージョンのコピーが残っているか、壊れています。")))
        << Shown(lines);
    EXPECT_TRUE(Has(lines, Cp932(u8"対処: kelvra-2.dll～kelvra-4.dll を削除して tandrel-kelvra-x4-copies.exe "
                                 u8"を実行してください。")))
        << Shown(lines);
}

TEST(FatalBlock, EveryCodeInJapaneseHasItsNamesGivenWholeCharactersAndNoEnglishLabel) {
    ChooseLanguage(Language::Japanese);
    // The codes are written out by hand, so a new one is checked in Japanese only after it is
    // added here.
    for (int code : {1855, 2085, 2286, 2290, 2294, 2346, 2361, 2376, 2382, 2383, 2384, 2402, 2403, 2404, 2405,
                     2406, 9999}) {
        char block[8192];
        const std::string text(block, FormatFatalBlock(code, nullptr, ERROR_SUCCESS, block, sizeof block));
        EXPECT_TRUE(support::IsCp932(text)) << code;
        const std::string utf8 = support::Utf8(text);
        EXPECT_EQ(utf8.find('{'), std::string::npos) << utf8;
        EXPECT_EQ(utf8.find("what to do"), std::string::npos) << utf8;
        // The line break in front pins the label to the start of a line.
        EXPECT_NE(utf8.find(u8"\r\n対処: "), std::string::npos) << utf8;
        EXPECT_NE(utf8.find(u8"ファイル: 不明\r\n"), std::string::npos) << utf8;
    }
    ChooseLanguage(SystemLanguage());
}

// The same settings, as a Japanese input method may leave them, in UTF-8
// (with and without its mark) and in code page 932.
struct TwinCase {
    const char* name;
    const char* utf8;
    // Where a case sets no mode, no report file or no budget, its row holds what the parser gives
    // for a missing setting: Ahead, false and -1.
    ScheduleMode mode;
    bool report_file;
    int64_t memory_mb;
};

// The full-width forms have to work in every place the parser looks at: section brackets, names,
// the equals sign, digits, spaces round a value and the semicolon that starts a comment. In
// "file=1 ；もとは０" the value has to end before the semicolon, leaving 1.
const TwinCase kTwinCases[] = {
    {"FullWidthEqualsAndDigit", u8"[report]\nfile＝１\n", ScheduleMode::Ahead, true, -1},
    {"FullWidthLetters", u8"[ｓｃｈｅｄｕｌｅ]\nＭＯＤＥ＝ｂａｔｃｈ\n", ScheduleMode::Batch, false, -1},
    {"IdeographicSpaces", u8"[report]\n　file　=　yes　\n", ScheduleMode::Ahead, true, -1},
    {"FullWidthBrackets", u8"［memory］\nbudget＝６００ＭＢ\n", ScheduleMode::Ahead, false, 600},
    {"FullWidthComment", u8"[report]\nfile=1 ；もとは０\n", ScheduleMode::Ahead, true, -1},
    // Second bytes that are '\', '{', '[' and ']' in code page 932, in comments and beside a value.
    {"JapaneseCommentsAround", u8"; 表示・ボタン・ソ・ポ\n[schedule] ; 予定\nmode=batch ; 表\n[report]\nfile=on\n",
     ScheduleMode::Batch, true, -1},
};

TEST(SettingsFile, FullWidthAsciiReadsAsItsTwinInEveryEncoding) {
    for (const TwinCase& c : kTwinCases) {
        const std::string utf8 = c.utf8;
        // The same text three ways: plain UTF-8, UTF-8 behind its three-byte mark, and converted
        // to code page 932. The parser gets only the bytes and has to tell them apart itself.
        const std::pair<const char*, std::string> encodings[] = {
            {"utf-8", utf8}, {"utf-8 with its mark", "\xef\xbb\xbf" + utf8}, {"code page 932", Cp932(utf8)}};
        for (const auto& [encoding, bytes] : encodings) {
            const ScheduleSettings s = ParseScheduleSettings(bytes);
            EXPECT_EQ(s.mode, c.mode) << c.name << ", " << encoding;
            EXPECT_EQ(s.report_file, c.report_file) << c.name << ", " << encoding;
            EXPECT_EQ(s.memory_mb, c.memory_mb) << c.name << ", " << encoding;
            // The message indexes problems[0], which is evaluated only when the check fails, and
            // then the list is not empty.
            EXPECT_TRUE(s.problems.empty()) << c.name << ", " << encoding << ": " << s.problems[0].text << ": "
                                            << s.problems[0].what;
        }
    }
}

struct SizeCase {
    const char* value;
    int64_t mb;  // -1: not a size
};

TEST(SettingsFile, ASizeTakesItsUnit) {
    // Sizes are whole megabytes: "2 g" is 2 * 1024 = 2048, and a bare number counts as MB. Case
    // and one space before the unit make no difference, but a space inside the unit, a fraction, a
    // sign or a smaller unit is refused.
    const SizeCase kSizes[] = {{"600", 600},    {"600MB", 600},   {"600 MB", 600}, {"600M", 600},  {"600mb", 600},
                               {"600MiB", 600}, {"1GB", 1024},    {"2 g", 2048},   {"0", 0},       {"600KB", -1},
                               {"MB", -1},      {"1.5GB", -1},    {"600 M B", -1}, {"-600", -1},   {"600MBs", -1},
                               {"12345678", -1}};
    for (const SizeCase& c : kSizes) {
        const ScheduleSettings s = ParseScheduleSettings(std::string("[memory]\nbudget=") + c.value + "\n");
        EXPECT_EQ(s.memory_mb, c.mb) << c.value;
        // A refused size leaves memory_mb at -1, the same as no budget at all, so only the problem
        // list tells the user that the line was not understood. "0" is a size like any other and
        // gives no problem.
        EXPECT_EQ(s.problems.size(), c.mb < 0 ? 1u : 0u) << c.value;
    }
}

TEST(SettingsFile, ItsLanguageSpeaksTheLinesNotUnderstood) {
    // The language line comes after the faulty one, yet the fault is told in Japanese: the
    // messages must follow the file's language wherever it stands in the file.
    const ScheduleSettings ja = ParseScheduleSettings("[memory]\nbudget=lots\n[report]\nlanguage=ja\n");
    EXPECT_TRUE(ja.language_set);
    EXPECT_EQ(ja.language, Language::Japanese);
    ASSERT_EQ(ja.problems.size(), 1u);
    EXPECT_EQ(ja.problems[0].what, Cp932(u8"MB 単位の整数ではありません（600、600MB、1GB など）。既定の予算を使います"))
        << support::Utf8(ja.problems[0].what);

    const ScheduleSettings en = ParseScheduleSettings("[report]\nlanguage=en\n[schedul]\n");
    ASSERT_EQ(en.problems.size(), 1u);
    EXPECT_EQ(en.problems[0].what, "an unknown section ([schedule]?); its lines are ignored");

    const ScheduleSettings unknown = ParseScheduleSettings("[report]\nlanguage=fr\n");
    EXPECT_FALSE(unknown.language_set);
    ASSERT_EQ(unknown.problems.size(), 1u);
    // A language that is not known sets nothing, so its own complaint is made in the system's
    // language and the expected text depends on the machine.
    const std::string expected = SystemLanguage() == Language::Japanese
                                     ? Cp932(u8"ja でも en でもありません。システムの言語を使います")
                                     : "not ja or en; the system's language used";
    EXPECT_EQ(unknown.problems[0].what, expected);

    // The name is misspelt and also stands in the wrong section. That has to give one problem,
    // whose hint names both the right section and the right spelling.
    const ScheduleSettings hinted = ParseScheduleSettings("[report]\nlanguage=ja\n[cache]\nlangauge=en\n");
    ASSERT_EQ(hinted.problems.size(), 1u);
    EXPECT_EQ(hinted.problems[0].what,
              Cp932(u8"[cache] にはない名前です。無視します（[report] の language のことですか？）"))
        << support::Utf8(hinted.problems[0].what);
}

TEST(SessionReport, InJapaneseNamesItsLinesInJapanese) {
    ChooseLanguage(Language::Japanese);
    PrepareSessionReport(true, "ahead", true);
    // Settings problems are kept by the report itself, not in the counters. This one has to be
    // added before the formatting, and the count of 1 expected below includes nothing but it.
    AddSettingsProblem(3, "file=2", "x");
    // All counters but one stay zero, so the zeros in the lines below are real output and not
    // lines left out.
    SessionCounters counters{};
    counters.frames_asked = 12;
    char block[16384];
    const std::string text(block, FormatSessionReport(counters, block, sizeof block));
    ChooseLanguage(SystemLanguage());
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GT(lines.size(), 20u) << Shown(lines);
    EXPECT_EQ(lines[0].rfind(Cp932(u8"== セッションの報告 "), 0), 0u) << Shown(lines);
    // Lines are compared in code page 932, the encoding the block is written in; the UTF-8
    // literals are converted first and serve unchanged in the failure message.
    for (const char* line : {u8"フィルタ: kelvra", u8"ワーカー数: 4", u8"スケジュール: ahead", u8"検査: オン",
                             u8"求められたフレーム: 12", u8"解釈できなかった設定の行: 1", u8"  3 行目 \"file=2\": x",
                             u8"kelvra-3.dll が計算したフレーム: 0", u8"メモリの予算: -",
                             u8"メモリのための制限: なし"})
        EXPECT_TRUE(Has(lines, Cp932(line))) << line << "\n" << Shown(lines);
    EXPECT_TRUE(support::IsCp932(text));
}

TEST(SettingsNearMisses, ACommonNameIsNamedWhenItHoldsASectionOfOurs) {
    const std::string folder = support::FreshFolder("NearMisses_CommonNames");
    // "Tandrel.ini" is empty and has to be named for its name alone, whatever its case.
    // "notes.txt" holds a section of ours but is not named for it, and the other names count only
    // when their text has such a section.
    const struct {
        const char* name;
        const char* text;
        bool named;
    } kFiles[] = {
        {"settings.ini", "[report]\nfile=1\n", true},
        {"setting.ini", u8"［ｒｅｐｏｒｔ］\nfile=1\n", true},
        {"config.ini", "[window]\nx=1\n", false},
        {"kelvra.ini", "[kelvra]\nstrength=3\n", false},
        {"Tandrel.ini", "", true},
        {"notes.txt", "[report]\n", false},
    };
    for (const auto& f : kFiles) support::WriteTextFile(folder + "\\" + f.name, f.text);
    // The first argument is the path where the real settings file would be. It is not written
    // here, so just the six files above can be found.
    const std::vector<std::string> found = SettingsNearMisses(folder + "\\tandrel-kelvra-x4.ini", "tandrel-kelvra-x4.auf");
    std::string listed;
    for (const std::string& name : found) listed += name + " ";
    for (const auto& f : kFiles) {
        bool is_listed = false;
        // The names are compared exactly, so the result has to spell each one as it is on disk,
        // capitals included.
        for (const std::string& name : found) is_listed = is_listed || name == f.name;
        EXPECT_EQ(is_listed, f.named) << f.name << "; listed: " << listed;
    }
    // The same name as before, now with one of our sections in place of its own: only the content
    // has changed, so only the content can change the answer.
    support::WriteTextFile(folder + "\\kelvra.ini", "[memory]\nbudget=600\n");
    const std::vector<std::string> again = SettingsNearMisses(folder + "\\tandrel-kelvra-x4.ini", "tandrel-kelvra-x4.auf");
    EXPECT_NE(std::find(again.begin(), again.end(), "kelvra.ini"), again.end()) << "a settings file of ours by its text";
}

}  // namespace

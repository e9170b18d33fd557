// Compiled with the execution character set CP932: the Japanese literals are
// written here in UTF-8 and land in the plug-in as code page 932 bytes.
#include "diag/texts.h"

namespace tandrel {

namespace {

// The store of user texts, one constant row an id with its English and its Japanese, and the two
// ways of putting values into them. A caller picks a text with Say or SayIn, which index the table
// directly by the id, and passes it with its values to FillText or FilledText. Both of these walk
// the text through Fill, which copies it a character at a time and hands over the number of each
// placeholder it meets; they differ only in where the pieces go. The direct index holds because
// the row order is checked while compiling.
struct Row {
    // Read only by InOrder: the lookup goes by the row's position and would not notice a wrong id
    // here.
    Text id;
    const char* en;
    // Fill does not know the language, so a number must mean the same value here as in en,
    // wherever it stands. CutCopies filled with "2" and "4" gives "copies at work 2 of 4" in
    // English, while the Japanese puts {2} first and so shows the 4 before the 2.
    const char* ja;
};

// A new text needs its row here and its id in Text at the same place, before Count. Being
// constexpr, the table is there before any code of the module runs, so a text can be had however
// early an error comes. Some rows are tails for the {1} or {2} of another row and bring their own
// leading space or punctuation: with no tail given, "not ahead or batch{1}" ends cleanly after
// "batch". Names in braces, such as {file} or {tool}, are not filled in by this file's functions.
constexpr Row kRows[] = {
    {Text::FatalTitle, "fatal error", "致命的なエラー"},
    {Text::FieldPlugin, "plug-in", "プラグイン"},
    {Text::FieldCode, "code", "コード"},
    {Text::FieldFile, "file", "ファイル"},
    {Text::FieldReason, "system's reason", "システムの理由"},
    {Text::FieldMeaning, "what it means", "意味"},
    {Text::FieldWhatToDo, "what to do", "対処"},
    {Text::Unknown, "unknown", "不明"},
    {Text::TheFile, "the file", "そのファイル"},
    {Text::ThePlugin, "the plug-in", "このプラグイン"},
    {Text::CopyRange, "{1} to {2}", "{1}～{2}"},
    {Text::MeaningCommand, "a worker got a command it could not take: an error in Tandrel itself",
     "ワーカーが受け付けられない命令を受け取りました。Tandrel 自体の不具合です。"},
    {Text::DoTellAuthor, "tell the author the code, with this block",
     "このコードを、このブロックと一緒に作者に知らせてください。"},
    {Text::MeaningBatchWait, "waiting for the workers failed", "ワーカーの完了を待てませんでした。"},
    {Text::MeaningLoadFailed, "{file} could not be loaded, or read to compare a numbered copy with the filter",
     "{file} を読み込めませんでした（または、番号付きのコピーと比べるために読めませんでした）。"},
    {Text::DoLoadFailed,
     "if the system's reason is that it was not found: put the filter in the plug-in's folder as {filter}.dll "
     "and run {tool}; if another program holds it open, close that program; otherwise the file is damaged or made "
     "for another system: put a good {filter}.dll in its place, delete {copies} and run {tool}",
     "システムの理由が「見つからない」なら、フィルタを {filter}.dll としてプラグインのフォルダーに置き、{tool} "
     "を実行してください。ほかのプログラムが開いているなら、そのプログラムを閉じてください。それ以外なら、"
     "ファイルが壊れているか別のシステム用です。正しい {filter}.dll に置き換え、{copies} を削除して {tool} "
     "を実行してください。"},
    {Text::MeaningPathTooLong, "the path of the plug-in's folder is too long (2047 bytes or more with a file name)",
     "プラグインのフォルダーのパスが長すぎます（ファイル名を含めて 2047 バイト以上）。"},
    {Text::DoPathTooLong, "move the host's plug-in folder to a shorter path",
     "ホストのプラグインフォルダーを、もっと短いパスに移してください。"},
    {Text::MeaningOwnPath, "the plug-in could not find its own path", "プラグインが自分のパスを取得できませんでした。"},
    {Text::DoOwnPath, "install it again; if it persists, tell the author the code",
     "インストールし直してください。それでも起きるなら、このコードを作者に知らせてください。"},
    {Text::MeaningCopyInit, "{file}, a numbered copy of the filter, refused to start (its initialisation failed)",
     "フィルタの番号付きのコピー {file} が起動を拒みました（初期化に失敗しました）。"},
    {Text::DoCopyInit,
     "the filter refuses to run more than once in a program, or lacks something it needs: Tandrel cannot be "
     "used with it; uninstall {plugin} (README-en.txt, 6)",
     "このフィルタは1つのプログラムの中で2つ以上動くことを拒むか、必要なものが足りません。Tandrel "
     "はこのフィルタには使えません。{plugin} をアンインストールしてください（README-ja.txt の 6）。"},
    {Text::MeaningCopyName, "{file} is another filter than this build is for (its name differs, or it has none)",
     "{file} は、このビルドの対象とは別のフィルタです（名前が違うか、名前がありません）。"},
    {Text::DoCopyName,
     "delete {copies} and run {tool}; if it says {filter}.dll is another filter, use a build made for that "
     "filter",
     "{copies} を削除して {tool} を実行してください。{filter}.dll が別のフィルタだと表示されたら、"
     "そのフィルタ用のビルドを使ってください。"},
    {Text::MeaningCopyExtraText,
     "{file} is another version of the filter than this build is for (its extra text differs, or it has none)",
     "{file} は、このビルドの対象とは別のバージョンのフィルタです（情報の文字列が違うか、ありません）。"},
    {Text::DoCopyExtraText,
     "delete {copies} and run {tool}; if it says {filter}.dll is another version, use a build made for that "
     "version",
     "{copies} を削除して {tool} を実行してください。{filter}.dll が別のバージョンだと表示されたら、"
     "そのバージョン用のビルドを使ってください。"},
    {Text::MeaningCopyNoEntry, "{file} is not a filter (it has no GetFilterTable; a second guard behind 2384)",
     "{file} はフィルタではありません（GetFilterTable がありません。2384 を補う予備の検査です）。"},
    {Text::DoRemakeCopies, "delete {copies} and run {tool}", "{copies} を削除して {tool} を実行してください。"},
    {Text::MeaningCopyNoModule, "{file} could not be had (a second guard behind 2286)",
     "{file} を取得できませんでした（2286 を補う予備の検査です）。"},
    {Text::DoPutFilter, "put the filter in the plug-in's folder as {filter}.dll and run {tool}",
     "フィルタを {filter}.dll としてプラグインのフォルダーに置き、{tool} を実行してください。"},
    {Text::MeaningCopyDiffers,
     "{file} is not the same file as {filter}.dll, byte for byte: a copy left from an older version of the filter, "
     "or a damaged one",
     "{file} は {filter}.dll とバイト単位で同じファイルではありません。フィルタの古いバージョンのコピーが"
     "残っているか、壊れています。"},
    {Text::MeaningTargetNullTable, "{file} gave no filter table: it is not a working filter",
     "{file} がフィルタの情報を返しませんでした。動くフィルタではありません。"},
    {Text::DoPutFilterItself, "put the filter itself in the plug-in's folder as {filter}.dll, then run {tool}",
     "フィルタ本体を {filter}.dll としてプラグインのフォルダーに置き、{tool} を実行してください。"},
    {Text::MeaningTargetNoEntry, "{file} is not a filter (it has no GetFilterTable)",
     "{file} はフィルタではありません（GetFilterTable がありません）。"},
    {Text::MeaningTargetNoModule, "{file} could not be had (a second guard behind 2286)",
     "{file} を取得できませんでした（2286 を補う予備の検査です）。"},
    {Text::MeaningSecondTableCall,
     "the host asked {plugin} for its filter table twice: it loaded the plug-in in a way Tandrel does not expect",
     "ホストが {plugin} にフィルタの情報を2回求めました。Tandrel の想定していない方法でプラグインを"
     "読み込んでいます。"},
    {Text::DoSecondTableCall, "tell the author the code, with the host's name and version",
     "このコードを、ホストの名前とバージョンと一緒に作者に知らせてください。"},
    {Text::MeaningOtherBuild,
     "another build for {filter}.dll is loaded in the host already (the box names its file): both would run the "
     "same filter's files",
     "{filter}.dll 用の別のビルドがすでにホストに読み込まれています（そのファイル名はエラーの画面にあります）。"
     "両方が同じフィルタのファイルを使うことになります。"},
    {Text::DoOtherBuild,
     "keep one build of {filter} in the plug-in's folder: move the other tandrel-{filter}-x*.auf out, then start "
     "the host again",
     "プラグインのフォルダーには {filter} のビルドを1つだけ置いてください。ほかの tandrel-{filter}-x*.auf "
     "をフォルダーの外に移してから、ホストを起動し直してください。"},
    {Text::MeaningUnexpected, "an error Tandrel did not expect", "Tandrel の想定していないエラーです。"},

    {Text::ReportTitle, "session report", "セッションの報告"},
    {Text::SettingsTitle, "settings", "設定"},
    {Text::FieldFilter, "filter", "フィルタ"},
    {Text::FieldWorkers, "workers", "ワーカー数"},
    {Text::FieldSchedule, "schedule", "スケジュール"},
    {Text::FieldCheck, "check", "検査"},
    {Text::On, "on", "オン"},
    {Text::Off, "off", "オフ"},
    {Text::FieldSettingsFile, "settings file", "設定ファイル"},
    {Text::FieldLinesNotUnderstood, "settings lines not understood", "解釈できなかった設定の行"},
    {Text::ProblemLine, "  line {1} \"{2}\": {3}", "  {1} 行目 \"{2}\": {3}"},
    {Text::MoreProblems, "  and {1} more", "  ほかに {1} 行"},
    {Text::FolderNoteLine, "plug-in folder", "プラグインのフォルダー"},
    {Text::FieldFramesAsked, "frames asked", "求められたフレーム"},
    {Text::FieldServedAhead, "served from work done ahead", "先に計算しておいて返したフレーム"},
    {Text::FieldServedAgain, "served again, asked before with the same inputs",
     "同じ入力で前にも求められ、もう一度返したフレーム"},
    {Text::FieldComputedOnCall, "computed on the host's call", "ホストの呼び出しの中で計算したフレーム"},
    {Text::FieldFailed, "failed", "失敗"},
    {Text::FieldComputedBy, "computed by {1}", "{1} が計算したフレーム"},
    {Text::DroppedSettings, "dropped, settings or geometry changed", "捨てたフレーム（設定か画像の大きさが変わった）"},
    {Text::DroppedInputs, "dropped, inputs changed", "捨てたフレーム（入力が変わった）"},
    {Text::DroppedLeftBehind, "dropped, left behind by the run", "捨てたフレーム（再生が先に進んだ）"},
    {Text::DroppedOther, "dropped, other", "捨てたフレーム（その他）"},
    {Text::FieldFailedChecks, "failed checks", "検査で食い違ったフレーム"},
    {Text::FieldRests, "rests", "休止"},
    {Text::FieldSlowerForMemory, "slower for want of memory", "メモリ不足で遅くなったフレーム"},
    {Text::FieldWorkersNotStarted, "workers not started", "起動できなかったワーカー"},
    {Text::FieldGivenBackForHost, "work ahead given back at once for the host's memory",
     "ホストのメモリのためにすぐ返した先の計算"},
    {Text::FieldMemoryBudget, "memory budget", "メモリの予算"},
    {Text::BudgetAsSet, "{1} MB of {2} MB free, as set", "空き {2} MB のうち {1} MB（設定の値）"},
    {Text::BudgetDefault, "{1} MB of {2} MB free, the default share", "空き {2} MB のうち {1} MB（既定の割合）"},
    {Text::MemoryHeldMost, "memory held at most: Tandrel's buffers {1} MB, the host's frames asked for {2} ({3} MB)",
     "最も多く使ったメモリ: Tandrel のバッファー {1} MB、ホストに保持を求めたフレーム {2} 個（{3} MB）"},
    {Text::FieldLimitedForMemory, "limited for memory", "メモリのための制限"},
    {Text::Nothing, "nothing", "なし"},
    {Text::Separator, ", ", "、"},
    {Text::CutNothingAhead, "nothing computed ahead", "先の計算なし"},
    {Text::CutServed, "frames kept to serve again {1}", "もう一度返すために残すフレーム {1} 個"},
    {Text::CutKeeps, "the host keeps only the filter's own frames", "ホストが保持するのはフィルタ自身のフレームだけ"},
    {Text::CutWindow, "look-ahead one round", "先読みは1巡"},
    {Text::CutBuffers, "buffers {1}", "バッファー {1} 個"},
    {Text::CutCopies, "copies at work {1} of {2}", "動くコピー {2} 個中 {1} 個"},
    {Text::FieldLimitedForCache, "limited for the host's cache", "ホストのキャッシュのための制限"},
    {Text::CacheNothingAhead, "nothing computed ahead, the host keeps {1} frames, the filter reads {2} in one",
     "先の計算なし、ホストが保持するフレーム {1} 個、フィルタが1フレームに読むのは {2} 個"},
    {Text::CacheLimit, "look-ahead one round, the host keeps {1} frames, the check of two needs {2}",
     "先読みは1巡、ホストが保持するフレーム {1} 個、2つの検査に必要なのは {2} 個"},
    {Text::FilterTime, "filter time a frame: {1} ms", "1フレームあたりのフィルタの時間: {1} ms"},
    {Text::HostTime, "host time a frame: {1} ms", "1フレームあたりのホストの時間: {1} ms"},
    {Text::HostWait, "host wait a frame: {1} ms", "1フレームあたりのホストの待ち時間: {1} ms"},
    {Text::HostThreadParts, "host thread a frame, ms:", "1フレームあたりのホストスレッドの内訳 (ms):"},
    {Text::PartFetch, "fetch", "取得"},
    {Text::PartCheck, "check", "検査"},
    {Text::PartCopy, "copy", "コピー"},
    {Text::PartHandOver, "hand-over", "受け渡し"},
    {Text::PartWaiting, "waiting", "待ち"},
    {Text::PartFilter, "filter", "フィルタ"},
    {Text::CopiesWaiting, "copies waiting for the host thread a frame: {1} ms",
     "1フレームあたりのコピーがホストスレッドを待った時間: {1} ms"},
    {Text::ServedAheadCost, "a frame served from work done ahead: {1} ms, its check and copy",
     "先に計算したフレームを返す時間: {1} ms（検査とコピー）"},
    {Text::CopiedByWorker, "frames served copied by the filter's thread during a fetch: {1} of {2}",
     "取得の間にフィルタのスレッドがコピーしたフレーム: {2} 個中 {1} 個"},
    {Text::WallTime, "wall time: {1} s", "経過時間: {1} 秒"},
    {Text::Speedup, "speedup", "速度の向上"},
    {Text::WallSpeedup, "wall-clock speedup", "経過時間での速度の向上"},

    {Text::SettingsRead, "{1}, read", "{1} を読みました"},
    {Text::SettingsMissing, "none: no {1} beside the plug-in; the defaults hold",
     "なし: プラグインと同じフォルダーに {1} がありません。既定値を使います"},
    {Text::SettingsUtf16,
     "{1} not read: it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 or ANSI; the defaults hold",
     "{1} を読みませんでした: UTF-16（Unicode）で保存されています。UTF-8 か ANSI で保存し直してください。"
     "既定値を使います"},
    {Text::SettingsUnreadable, "{1} could not be read: {2}; the defaults hold",
     "{1} を読めませんでした: {2}。既定値を使います"},
    {Text::TheSettingsFile, "the settings file", "設定ファイル"},
    {Text::NearMissNote, "not read: the settings file must be named {1}",
     "読んでいません: 設定ファイルの名前は {1} にしてください"},
    {Text::DirectFilterBeside,
     "{1} is beside {2}: the host loads the filter a second time and shows it twice in its menus; move {1} out of "
     "the plug-in folder (keep {2})",
     "{1} が {2} と同じフォルダーにあります: ホストがフィルタを2回読み込み、メニューにも2つ出します。{1} "
     "をプラグインのフォルダーの外に移してください（{2} は残します）"},

    {Text::BrokenHeader, "a broken section header; the lines up to the next section are ignored",
     "セクションの見出しが壊れています。次のセクションまでの行は無視します"},
    {Text::UnknownSection, "an unknown section{1}; its lines are ignored", "知らないセクションです{1}。その行は無視します"},
    {Text::SectionHint, " ([{1}]?)", "（[{1}] のことですか？）"},
    {Text::OutsideSection, "outside any section; ignored{1}", "どのセクションにも入っていません。無視します{1}"},
    {Text::BelongsUnder, "; {1} belongs under [{2}]", "。{1} は [{2}] の下に書きます"},
    {Text::NotKeyValue, "not key=value; ignored", "キー=値 の形ではありません。無視します"},
    {Text::NotMode, "not ahead or batch{1}", "ahead でも batch でもありません{1}"},
    {Text::ValueHint, " ({1}?)", "（{1} のことですか？）"},
    {Text::NotASwitch, "not 1 or 0, yes or no, on or off, true or false",
     "1 か 0、yes か no、on か off、true か false のどれでもありません"},
    {Text::NotMegabytes, "not a whole number of MB (600, 600MB or 1GB)", "MB 単位の整数ではありません（600、600MB、1GB など）"},
    {Text::NotLanguage, "not ja or en", "ja でも en でもありません"},
    {Text::UnknownKey, "an unknown key in [{1}]; ignored{2}", "[{1}] にはない名前です。無視します{2}"},
    {Text::KeyHint, "; {1}?", "（{1} のことですか？）"},
    {Text::KeyElsewhereHint, "; {1} under [{2}]?", "（[{2}] の {1} のことですか？）"},
    {Text::InForce, "; {1} used", "。{1} を使います"},
    {Text::DefaultBudgetInForce, "; the default budget used", "。既定の予算を使います"},
    {Text::SystemLanguageInForce, "; the system's language used", "。システムの言語を使います"},
};

// Proves what SayIn relies on, that row i is the text of id i. With the rows of FieldPlugin (1)
// and FieldCode (2) swapped, the loop would find id 2 at i = 1 and answer false.
constexpr bool InOrder() {
    // Count stands last in Text, so its value is the number of ids before it. The loop alone would
    // not do: a table whose last rows were missing would pass it, each row present being in its
    // place.
    if (sizeof kRows / sizeof kRows[0] != static_cast<std::size_t>(Text::Count)) return false;
    for (std::size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (static_cast<std::size_t>(kRows[i].id) != i) return false;
    return true;
}
// Stops the build instead of letting the plug-in show wrong texts: one row left out in the middle
// would give every later id the text of its neighbour.
static_assert(InOrder(), "one row an id, in the order of Text");

}  // namespace

// Gives a pointer to a literal, which stays good while the module is loaded and is not to be
// freed. The placeholders are still in it.
const char* SayIn(Language language, Text id) {
    // There is no range check: id must be a real text. Text::Count, or a number cast to Text from
    // beyond it, would index past the last row.
    const Row& row = kRows[static_cast<int>(id)];
    // Any language but Japanese gets the English, so no language is left without a text.
    return language == Language::Japanese ? row.ja : row.en;
}

// The language is asked for at each call and nothing is kept here; a pointer already handed out
// stays in the language it was taken in.
const char* Say(Text id) { return SayIn(UserLanguage(), id); }

namespace {

// One character of text: its length, two for a code page 932 pair.
int CharacterBytes(const char* text) {
    // A lead byte right before the terminator counts as one byte. Counted as two, it would carry
    // Fill past the terminator and on into whatever memory follows.
    return Cp932Lead(static_cast<unsigned char>(text[0])) && text[1] != '\0' ? 2 : 1;
}

// The walk that both fillers share. add gets one whole character, as a pointer into text and its
// length of 1 or 2, not terminated; arg gets the placeholder's number less one, and puts in what
// it likes. What arg puts in is not scanned again, so a value that itself contains "{2}", such as
// a line quoted from a file, comes out as it is.
template <class Add, class Arg>
void Fill(const char* text, Add add, Arg arg) {
    while (*text != '\0') {
        // Exactly one digit from 1 to 9 between braces counts: "{0}", "{10}" and "{file}" are
        // copied as plain text. The tests run left to right and stop at the first that fails, so a
        // "{" at the very end is not read beyond its terminator.
        if (text[0] == '{' && text[1] >= '1' && text[1] <= '9' && text[2] == '}') {
            // Digits count from 1 and the argument lists from 0: "{1}" asks for index 0, "{9}" for
            // index 8.
            arg(text[1] - '1');
            text += 3;
            continue;
        }
        // Stepping by whole characters keeps the second byte of a pair from being taken for a
        // brace. In code page 932 the katakana ボ is 0x83 0x7B, and 0x7B alone is "{": going byte
        // by byte, ボ followed by "1}" would be read as a placeholder and the character cut in
        // half.
        const int bytes = CharacterBytes(text);
        add(text, bytes);
        text += bytes;
    }
}

}  // namespace

// Hands the pieces to out in the order of the text and returns out itself, so that the call can be
// part of a longer expression. BudgetAsSet with "600" and "4096" gives "600 MB of 4096 MB free, as
// set". The arguments are used only during the call.
FixedText& FillText(FixedText& out, const char* text, std::initializer_list<const char*> args) {
    Fill(
        text,
        [&](const char* bytes, int count) {
            // Add is given a terminated string, and the bytes from Fill are not one, so each
            // character is copied here first. For a single byte the second place is already the
            // terminator. A pair goes over in one call, not as two halves.
            const char one[3] = {bytes[0], count == 2 ? bytes[1] : '\0', '\0'};
            out.Add(one);
        },
        [&](int index) {
            // A number beyond the list, or a null pointer in it, puts in nothing: the placeholder
            // just disappears. With the default empty list this happens to each {N} in the text.
            if (index < static_cast<int>(args.size()) && args.begin()[index] != nullptr) out.Add(args.begin()[index]);
        });
    return out;
}

// Takes the same placeholders by the same walk as FillText, so a text reads alike by either way.
// Here the string grows as needed, which takes the heap; code that must do without it has to use
// FillText.
std::string FilledText(const char* text, const std::vector<std::string>& args) {
    std::string out;
    Fill(
        text, [&](const char* bytes, int count) { out.append(bytes, count); },
        [&](int index) {
            // As in FillText, a number with no argument leaves nothing behind. There is no null to
            // test for, the arguments being strings.
            if (index < static_cast<int>(args.size())) out += args[index];
        });
    return out;
}

}  // namespace tandrel

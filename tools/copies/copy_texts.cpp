// Compiled with the execution character set CP932, as diag/texts.cpp is.
#include "tools/copies/copy_texts.h"

#include <cstddef>

namespace copies {

namespace {

struct Row {
    Say id;
    const char* en;
    const char* ja;
};

constexpr Row kRows[] = {
    {Say::Usage, "usage: {1} [--language=ja|en] [folder]", "使い方: {1} [--language=ja|en] [フォルダー]"},
    {Say::FolderGiven, "folder: {1} (the folder given)", "フォルダー: {1}（指定されたフォルダー）"},
    {Say::FolderCurrent, "folder: {1} (the current folder, where {2} is)",
     "フォルダー: {1}（{2} のある現在のフォルダー）"},
    {Say::FolderOwn, "folder: {1} (this program's own: the current folder, {2}, holds no {3})",
     "フォルダー: {1}（このプログラムのフォルダー。現在のフォルダー {2} には {3} がありません）"},
    {Say::NotReady, "not ready: {1}", "準備できていません: {1}"},
    {Say::NothingChanged, "nothing was changed in {1}", "{1} の中は何も変えていません"},
    {Say::NotAFolder, "{1} is not a folder: give the host's plug-in folder",
     "{1} はフォルダーではありません。ホストのプラグインフォルダーを指定してください"},
    {Say::PluginMissing, "{1} is not in {2}: put it there first, or give the folder where it is",
     "{2} に {1} がありません。先にそこへ置くか、{1} のあるフォルダーを指定してください"},
    {Say::AufNoDll, "there is {1} in {2} but no {3}: rename {1} to {3}",
     "{2} に {1} はありますが {3} がありません。{1} の名前を {3} に変えてください"},
    {Say::NoFilter, "there is no {1} in {2}: put the filter there first, as {1}",
     "{2} に {1} がありません。先にフィルタを {1} としてそこに置いてください"},
    {Say::NoFilterInPackage,
     "there is no {1} in {2}, the folder of this program: this is the unzipped package, not the host's plug-in "
     "folder. Put {3} in the host's plug-in folder, beside {1}; then drag that folder onto this program, or give "
     "it as an argument: {4} \"C:\\path\\to\\the plug-in folder\"",
     "このプログラムのフォルダー {2} に {1} がありません。ここは展開したパッケージで、ホストのプラグインフォルダー"
     "ではありません。{3} をホストのプラグインフォルダーの {1} の横に置き、そのフォルダーをこのプログラムに"
     "ドラッグしてください。引数で指定することもできます: {4} \"C:\\プラグインフォルダーのパス\""},
    {Say::AufBeside, "{1} is beside {2} in {3}: the host would load it directly as well; move {1} away (keep {2})",
     "{3} で {1} が {2} の横にあります。ホストがこれも直接読み込んでしまいます。{1} を別の場所に移してください"
     "（{2} は残します）"},
    {Say::OtherBuild,
     "{1} is beside {2} in {3}: two builds of one filter cannot run in one host (code 2406); move the one you do "
     "not use away",
     "{3} で {1} が {2} の横にあります。1つのフィルタの2つのビルドは1つのホストでは動きません（コード 2406）。"
     "使わない方を別の場所に移してください"},
    {Say::PathTooLong, "the path of {1} is too long for the plug-in: move the folder",
     "{1} のパスはプラグインには長すぎます。フォルダーを移してください"},
    {Say::CannotLoad, "{1} in {2} cannot be loaded: {3}", "{2} の {1} を読み込めません: {3}"},
    {Say::NotAFilter, "{1} in {2} is not a filter (no GetFilterTable, or no table from it)",
     "{2} の {1} はフィルタではありません（GetFilterTable がないか、フィルタの情報を返しません）"},
    {Say::OtherName,
     "{1} in {2} is another filter than {3} is for: its name is \"{4}\"; use a build made for that filter",
     "{2} の {1} は {3} の対象とは別のフィルタです（名前は「{4}」）。そのフィルタ用のビルドを使ってください"},
    {Say::OtherVersion,
     "{1} in {2} is another version than {3} is for: its extra text is \"{4}\"; use a build made for that version",
     "{2} の {1} は {3} の対象とは別のバージョンです（情報の文字列は「{4}」）。そのバージョン用のビルドを"
     "使ってください"},
    {Say::CannotRead, "cannot read {1}", "{1} を読めません"},
    {Say::Kept, "kept {1}: already a copy of {2}", "{1} はそのまま: すでに {2} のコピーです"},
    {Say::Refused, "refused {1}: it is not a copy of {2}; move it away and run again",
     "{1} は上書きしません: {2} のコピーではありません。別の場所に移してから、もう一度実行してください"},
    {Say::RefusedInWay, "a file named as a numbered copy (above) is not a copy of {1}: move it away and run again",
     "番号付きのコピーの名前のファイル（上記）が {1} のコピーではありません。別の場所に移してから、もう一度"
     "実行してください"},
    {Say::CouldNotCreate, "could not create {1} in {2} (error {3})", "{2} に {1} を作れませんでした（エラー {3}）"},
    {Say::Created, "created {1}", "{1} を作りました"},
    {Say::Ready, "ready: {1} in {2} runs {3} and its copies on {4} workers",
     "準備完了: {2} の {1} は {3} とそのコピーを {4} 個のワーカーで動かします"},
    {Say::PressEnter, "press Enter to close this window", "Enter キーを押すとこのウィンドウを閉じます"},
};

constexpr bool InOrder() {
    if (sizeof kRows / sizeof kRows[0] != static_cast<std::size_t>(Say::Count)) return false;
    for (std::size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (static_cast<std::size_t>(kRows[i].id) != i) return false;
    return true;
}
static_assert(InOrder(), "one row an id, in the order of Say");

}  // namespace

const char* CopyText(tandrel::Language language, Say id) {
    const Row& row = kRows[static_cast<int>(id)];
    return language == tandrel::Language::Japanese ? row.ja : row.en;
}

}  // namespace copies

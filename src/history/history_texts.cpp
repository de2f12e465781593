/*
 * Builds the history window's Chinese texts: a line for a history that cannot be used, and the
 * status under the list from the search text, the count shown and whether older records were left
 * out.
 */
#include "history/history_texts.h"

#include "service/text.h"

namespace runse {

std::string HistoryTroubleLine(bool opened, HistoryTrouble trouble, std::string_view detail) {
    if (!opened) {
        return "历史记录尚未打开";
    }
    switch (trouble) {
    case HistoryTrouble::Damaged:
        return "历史记录文件已损坏，本次运行不保存历史记录";
    case HistoryTrouble::Locked:
        return "历史记录文件正被其他程序占用，它空出来后会继续保存";
    case HistoryTrouble::Unavailable:
        return "历史记录无法使用：" + std::string(detail);
    case HistoryTrouble::None:
        break;
    }
    return {};
}

std::string HistoryStatusLine(std::string_view piece, std::size_t shown, bool more) {
    // Trimmed first, so a search of only blanks counts as no search.
    const std::string searched = Trim(piece);
    const std::string count = std::to_string(shown);
    if (shown == 0) {
        return searched.empty() ? "还没有历史记录：每次润色成功后都会保存在这里"
                                : "没有找到含有“" + searched + "”的记录";
    }
    if (more) {
        return "显示最新的 " + count + " 条，还有更早的，可以用搜索缩小范围";
    }
    return searched.empty() ? "共 " + count + " 条" : "找到 " + count + " 条";
}

} // namespace runse

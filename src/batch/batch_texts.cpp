/*
 * Turns the outcome of one file into the state text, look and rate of its row, and a batch summary
 * into a status line and, for runs ended by a problem, a message. Each end and status has its own
 * wording built from the counts and the stored message.
 */
#include "batch/batch_texts.h"

#include <cmath>

namespace runse {

FileRowText RowOfFinishedFile(const FileResult& result) {
    FileRowText row;
    switch (result.status) {
    case FileResult::Status::Done:
        row.state = result.pieces > 1 ? "完成（分 " + std::to_string(result.pieces) + " 段润色）" : "完成";
        if (!result.warning.empty()) {
            row.state += "；注意：" + result.warning;
        }
        // A Done file with a warning gets the Unfinished look, not Done.
        row.look = result.warning.empty() ? FileRowText::Look::Done : FileRowText::Look::Unfinished;
        if (result.rewriteRate >= 0) {
            // Shown only when computed (not -1), rounded half away from zero: 37.5 gives 38%.
            row.rate = std::to_string(std::lround(result.rewriteRate)) + "%";
        }
        break;
    case FileResult::Status::Skipped:
        row.state = "跳过：" + result.message;
        row.look = FileRowText::Look::Waiting;
        break;
    case FileResult::Status::Failed:
        row.state = "失败：" + result.message;
        row.look = FileRowText::Look::Failed;
        break;
    case FileResult::Status::Unfinished:
        row.state = "已停止，未写出";
        row.look = FileRowText::Look::Unfinished;
        // The only outcome with counted false, matching Run, which counts a stopped file in none
        // of done, skipped or failed.
        row.counted = false;
        break;
    }
    return row;
}

BatchEndTexts TextsOfBatchEnd(const BatchSummary& summary) {
    const std::string counts = "完成 " + std::to_string(summary.done) + " 个，跳过 " + std::to_string(summary.skipped) +
                               " 个，失败 " + std::to_string(summary.failed) + " 个";
    // Added only when some files were not reached, and never to a completed run's text.
    const std::string left = summary.notReached > 0 ? "，未处理 " + std::to_string(summary.notReached) + " 个" : "";
    const std::string again = "\n已完成的文件都已保存；再次开始时会跳过它们。";
    BatchEndTexts texts;
    switch (summary.end) {
    // Completed and Stopped set no message; every other end builds one around summary.message.
    case BatchSummary::End::Completed:
        texts.status = "全部处理完：" + counts;
        break;
    case BatchSummary::End::Stopped:
        texts.status = "已停止：" + counts + left;
        break;
    case BatchSummary::End::OutOfPoints:
        texts.status = "积分不足，已停止：" + counts + left;
        texts.message = "批量润色已停止：" + summary.message + "。" + again + "签到或充值积分后可以继续。";
        break;
    case BatchSummary::End::SessionEnded:
        texts.status = "登录已失效，已停止：" + counts + left;
        texts.message = "批量润色已停止：你的登录已到期，或已在其它地方登录（" + summary.message + "）。" + again;
        break;
    case BatchSummary::End::NoReply:
        texts.status = "服务没有应答，已停止：" + counts + left;
        texts.message = "批量润色已停止：" + summary.message + "，请检查网络。" + again;
        break;
    case BatchSummary::End::OutputFailed:
        texts.status = "输出文件无法写入，已停止：" + counts + left;
        texts.message = "批量润色已停止：" + summary.message +
                        "。\n请检查输出文件夹（磁盘空间、写入权限）后再次开始；已完成的文件会被跳过。";
        break;
    }
    return texts;
}

} // namespace runse

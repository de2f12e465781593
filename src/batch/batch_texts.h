#pragma once

// What the batch window says of a file and of a run, as plain functions: the row of a finished
// file and the status line and message at the end of a run.

#include "batch/batch_run.h"

#include <string>

namespace runse {

struct FileRowText {
    enum class Look { Done, Waiting, Failed, Unfinished };
    std::string state; // "完成（分 3 段润色）", "跳过：…", "失败：…", "已停止，未写出"
    Look look = Look::Waiting;
    std::string rate;    // "63%" for a file done with a figure, else empty
    bool counted = true; // the file went through (everything but an unfinished one)
};
FileRowText RowOfFinishedFile(const FileResult& result);

struct BatchEndTexts {
    std::string status;  // the status line
    std::string message; // a message box for an end the user must act on, or empty
};
BatchEndTexts TextsOfBatchEnd(const BatchSummary& summary);

} // namespace runse

#pragma once

// Article files of a batch: naming their outputs, reading them, and writing an output so that it
// appears whole or not at all. Their encodings: article_encoding.h.

#include "batch/article_encoding.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace runse {

// The output name of an input file name: its extension ".txt" (any letter case) replaced by
// ".润色.txt"; a name without it gets ".润色.txt" appended. "a.txt" -> "a.润色.txt".
std::string OutputFileName(std::string_view inputFileName);

// True for a name that a batch wrote (ends in ".润色.txt"), so a folder is never read back as input.
bool IsOutputFileName(std::string_view fileName);

// True for a file name a folder is searched for: ".txt" in any letter case, not an output, not
// hidden (a leading dot: the temporary files of WriteFileAtomically are).
bool IsArticleFileName(std::string_view fileName);

// The outputs of a batch's inputs, planned before any request so that no two inputs share one.
// Inputs from several folders are written into the output folder under the same sub-folders as
// below the folder they all share (`2023/01.txt` and `2024/01.txt` ->
// `<out>/2023/01.润色.txt` and `<out>/2024/01.润色.txt`); inputs of one folder straight into it.
// Two outputs that differ only in letter case (`b.txt`, `b.TXT`) are one file on Windows and
// macOS, so the later one is numbered: `b (2).润色.txt`. The plan depends only on the list and
// its order, so a batch started again finds the same outputs.
struct OutputPlan {
    std::vector<std::string> outputs;
    // Why an input's output cannot be made (empty when it can): a name too long for the file
    // system, an output that would be written over an input. Such a file is refused before any
    // request.
    std::vector<std::string> refusals;
};
OutputPlan PlanOutputs(const std::vector<std::string>& inputs, const std::string& outputFolder);

// The longest file name (in bytes of UTF-8, and in UTF-16 code units on Windows) a file system
// takes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Removes what writes of this program left in `folder` when they were cut short (a killed
// program, a power loss): hidden temporary files of WriteFileAtomically older than `minAgeSeconds`
// (younger ones may be another copy's writes under way). Returns how many were removed.
std::size_t RemoveLeftoverTemporaryFiles(const std::string& folder, int minAgeSeconds = 600);

// A failure of the system in the user's words, with the system's own in brackets (so it can be
// looked up): "磁盘空间不足（No space left on device）".
std::string SystemErrorText(const std::error_code& ec);

// Files above this size are refused before they are read.
inline constexpr std::size_t kMaxArticleFileBytes = 16 * 1024 * 1024;

// Reads a whole file of at most kMaxArticleFileBytes. False with the reason (for the user) when it
// cannot be opened or read, or is larger.
bool ReadArticleFile(const std::string& path, std::string& bytes, std::string& problem);

// Writes bytes to `path` through a new temporary file in the same folder (a short hidden name
// ".runse-XXXXXXXXXXXX.part" whatever the output's, created exclusively) that is renamed over `path` only once every
// byte is written and the file is closed. On failure the temporary file is removed, `path` is untouched and the reason
// is given.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& problem);

// True when the file exists and holds at least one byte: an output that a finished file left.
// (A temporary file is renamed only when whole, so an output that exists is complete; an empty one
// can only be what a power loss left of it, and is made again.)
bool IsCompleteOutput(const std::string& path);

} // namespace runse

#pragma once

// The draft: the article left in the main window's input box when the program ended, kept in a
// file of its own (apart from the history, so a damaged history cannot take it along) and offered
// back at the next sign-in.

#include <string>
#include <string_view>

namespace runse {

// Replaces the draft file whole: a new owner-only temporary file in the same folder, written,
// flushed to the disk and renamed over the old one. False when that failed; the old draft, if
// any, is then still there.
bool SaveDraft(const std::string& path, std::string_view text);

// The draft's text; empty when there is none or it cannot be read.
std::string LoadDraft(const std::string& path);

// Removes the draft; true when none is left.
bool DiscardDraft(const std::string& path);

} // namespace runse

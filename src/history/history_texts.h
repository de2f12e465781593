#pragma once

// What the history window's status line says, as plain functions.

#include "history/history_store.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace runse {

// The line for a history that cannot be used now; empty when it can. `opened` is false before the
// history was opened at all.
std::string HistoryTroubleLine(bool opened, HistoryTrouble trouble, std::string_view detail);

// The line under the list: what was searched for (blank: nothing), how many lines are shown and
// whether older ones were left out.
std::string HistoryStatusLine(std::string_view piece, std::size_t shown, bool more);

} // namespace runse

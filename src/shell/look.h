#pragma once

class QApplication;

namespace runse {

// The program's look: a CJK font, the Fusion style and one style sheet for the standard controls
// (calm blue accent, rounded fields). The picture controls carry their own artwork.
void ApplyLook(QApplication& app);

} // namespace runse

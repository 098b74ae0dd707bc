// The airspace dialogs: Edit CTR (the OpenAir text and the warning
// distance), the segment error, and the notification of a DY record.
#pragma once

namespace kestrix {

// Installs the handlers of the three dialogs on the bridge.
void airspace_dialogs_install();

}  // namespace kestrix

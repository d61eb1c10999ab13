// The registry a test executable runs against, for the few behaviours in which
// Wine, which runs the Windows build of these suites here, differs from Windows.
// A test that meets one states the Windows behaviour and asks here for Wine's.
#pragma once

namespace hivekit::testing {

// True only for the Windows build running under Wine; false on Windows itself
// and for the stand-in store.
bool runningUnderWine();

}  // namespace hivekit::testing

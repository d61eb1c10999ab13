// A registry that records every key the core opens or creates, and answers
// from a script: which opens fail, by whether they ask for the 64-bit view.
// Linked, in place of a real platform, into the suite of the view rules only.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace hivekit::testing {

struct RecordedOpen {
  enum Kind { kOpen, kCreate };
  Kind kind;
  KeyHandle parent;
  std::u16string subkey;
  AccessMask access;

  bool operator==(const RecordedOpen& other) const {
    return kind == other.kind && parent == other.parent && subkey == other.subkey &&
           access == other.access;
  }
};

struct RecordingScript {
  bool plainOpenFails = false;  // an open without KEY_WOW64_64KEY
  bool viewOpenFails = false;   // an open with it
  bool createFails = false;
  ValueType storedType = value_type::kString;  // of every value queried
};

// Forgets what was recorded and answers from script from now on.
void startRecording(const RecordingScript& script);
const std::vector<RecordedOpen>& recordedOpens();
// Keys opened or created and not closed since startRecording.
int keysLeftOpen();

}  // namespace hivekit::testing

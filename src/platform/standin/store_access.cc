// The open keys of this process, kept beside its store.
#include "platform/standin/store_access.h"

namespace hivekit::standin {
namespace {

struct OpenKeys : ProcessCompanion {
  KeyHandleTable handles;
  ValueListing rootListing;
};

}  // namespace

KeyHandleTable& StoreAccess::handles() { return companion<OpenKeys>().handles; }

ValueListing& StoreAccess::rootListing() { return companion<OpenKeys>().rootListing; }

}  // namespace hivekit::standin

// A watch on the folder that holds a store file, so that a write need not look
// at every file of the store to know that none was replaced: the kernel tells
// of every name created, deleted or moved in the folder, and of the folder
// itself moved or deleted. One question to the watch (how much it holds) says
// whether anything happened to the store's names since the files were last
// looked at.
//
// The store file itself is watched for writes too, whatever writes it (a saved
// copy put back with cp keeps its inode and name): the caller tells its own
// writes from others'.
//
// Only where the kernel sees every change to the folder (inotify, on a file
// system of this machine's own); elsewhere the watch is unavailable and the
// caller looks at the files each time. A folder above the watched one moved
// is not seen here: the caller still looks at the files now and then.
#pragma once

#include <string>

namespace hivekit::store {

class FolderWatch {
 public:
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() { stop(); }

  // Watches the folder that holds file (an absolute path, links resolved) for
  // changes to file and its side files. False, and unavailable, where the
  // kernel cannot tell of every change there.
  bool start(const std::string& file);
  void stop();
  bool available() const { return fd_ >= 0; }

  // True when nothing happened to the store's names, nor to the folder, since
  // the last settle(): one question to the watch, and reads only when it holds
  // anything.
  // Always false when unavailable. What is seen stays pending until settle().
  bool quiet();
  // The caller has looked at every file since the last quiet() and found them
  // in place: what was pending is accounted for.
  void settle() { pending_ = false; }

  // Whether the store file was written since the last settleWrites(), as far
  // as the last quiet() saw.
  bool fileWritten() const { return written_; }
  void settleWrites() { written_ = false; }

 private:
  // Reads what the watch holds; sets pending_ for anything that concerns the store.
  void drain();
  bool concernsStore(const char* name) const;

  int fd_ = -1;
  int fileWatch_ = -1;  // the watch on the store file itself, or -1
  bool pending_ = true;
  bool written_ = false;
  std::string base_;  // the store file's own name, without its folder
};

}  // namespace hivekit::store

// A path split at its last slash: the folder and name that the store, its
// watch and the command use, at the edges where a split is easy to get wrong.
#include "store/files/file_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace hivekit::store {
namespace {

struct PathCase {
  std::string path;
  std::string folder;
  std::string name;
  std::string newFilePattern;
};

TEST(FilePaths, SplitAtTheLastSlash) {
  const PathCase cases[] = {
      {"/a/b", "/a", "b", "/a/.b.new-XXXXXX"},
      {"/a", "/", "a", "/.a.new-XXXXXX"},       // directly under the root
      {"a", ".", "a", ".a.new-XXXXXX"},         // a bare name: the working folder
      {"a/b", "a", "b", "a/.b.new-XXXXXX"},     // relative
      {"/", "/", "", "/..new-XXXXXX"},          // the root itself
      {"a/b/", "a/b", "", "a/b/..new-XXXXXX"},  // a trailing slash: a name of nothing
      {"//a", "/", "a", "//.a.new-XXXXXX"},     // everything before the last slash, as written
      {"/a//b", "/a/", "b", "/a//.b.new-XXXXXX"},
      {"", ".", "", "..new-XXXXXX"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folderOf(c.path), c.folder);
    EXPECT_EQ(nameIn(c.path), c.name);
    EXPECT_EQ(newFilePatternBeside(c.path), c.newFilePattern);
  }
}

}  // namespace
}  // namespace hivekit::store

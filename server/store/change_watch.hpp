// Whether a file may have changed since it was last asked about. A watch on its
// folder (inotify) answers with one read that finds nothing queued, instead of
// a path walk and a stat for every read of a document that did not change.
// Where no watch can be set (or it is lost), every question answers "maybe".
#pragma once

#include <filesystem>
#include <string>

namespace quillmere::store {

class ChangeWatch {
 public:
  explicit ChangeWatch(const std::filesystem::path& file);
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // True when something since the last call touched the file, or may have: the
  // kernel's queue overflowed, the folder went away, or nothing is watched.
  bool maybe_changed();

 private:
  void stop();

  int fd_ = -1;
  std::string name_;
};

}  // namespace quillmere::store

// Replies the person sent while no call waited, kept in the data folder (one
// file per question, written whole), so a restart or a takeover by another
// process still hands each to its own question's next call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/session.hpp"
#include "store/document_writer.hpp"

namespace quillmere::store {

class KeptReplies {
 public:
  struct Kept {
    sessions::Session question;  // id, project, summary, who asked
    sessions::Reply reply;
    double kept_at = 0;  // Unix seconds
  };

  KeptReplies(std::filesystem::path folder, DocumentWriter& writer);

  // Writes the kept reply (on the writer's thread); a failure is logged, and the
  // reply still waits in memory.
  void save(const Kept& kept);
  // Forgets the reply of question `session_id` (taken, expired or dropped).
  void remove(std::string_view session_id);
  // Every kept reply on disk, oldest first. A file that cannot be read is set
  // aside (nothing is lost) and logged.
  std::vector<Kept> load_all() const;

 private:
  std::filesystem::path file_for(std::string_view session_id) const;
  std::filesystem::path folder_;
  DocumentWriter& writer_;
};

}  // namespace quillmere::store

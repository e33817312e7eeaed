#include "process/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <csignal>
#include <cstring>

extern char** environ;

namespace quillmere::process {

namespace {

// argv-style pointers into `words`, ending in a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<pid_t> spawn(const ChildSpec& spec) {
  if (spec.argv.empty()) return err("no program to start");
  std::vector<std::string> argv = spec.argv;
  std::vector<std::string> env = spec.env.value_or(std::vector<std::string>());
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> env_pointers = pointers_to(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, spec.input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, spec.output >= 0 ? spec.output : 2, 1);
  if (spec.output >= 0) posix_spawn_file_actions_adddup2(&actions, spec.output, 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  // Nothing of the server's beyond these three: its descriptors are opened close-on-exec
  // (no_inherit.hpp), and this catches whatever was not (an fstream, a library's own), so
  // no child holds the server's port or connections open after the server ends.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return err("cannot start " + argv[0] + ": cannot close the server's descriptors in it: " + std::strerror(rc));
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, argv_pointers.data(),
                          spec.env ? env_pointers.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace quillmere::process

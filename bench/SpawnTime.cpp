// Times one command as a whole process, with as little of the launcher's own
// cost in the figure as the system allows: the clock is read just before
// posix_spawn and just after the wait, and nothing else happens between.
// The command reads an empty pipe as its standard input; its output and
// errors go to /dev/null, where the system throws them away (a pipe would
// time its reader as well). Where /dev/null is no device but a plain file
// (a sandbox's mishap), writing there would cost a copy into the page cache
// and leave the output in it, so /dev/zero takes its place: it throws writes
// away just the same. Prints one line
//
//   wall_s=0.012345678 maxrss_kb=23544 minflt=511 majflt=0 user_s=0.009 sys_s=0.004
//
// (the command's peak resident memory, page faults and processor time, from
// wait4; on a machine others use too, the processor time drifts less than
// the wall time) and exits
// with the command's status, or 127 when it could not be started, or 128 plus
// the signal that ended it.
//
//   spawn_time COMMAND [ARGS...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: spawn_time COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  // Output goes to a device that throws it away.
  int sink = -1;
  for (const char* name : {"/dev/null", "/dev/zero"}) {
    sink = open(name, O_WRONLY | O_CLOEXEC);
    struct stat info = {};
    if (sink >= 0 && fstat(sink, &info) == 0 && S_ISCHR(info.st_mode)) break;
    if (sink >= 0) close(sink);
    sink = -1;
  }
  int input[2] = {-1, -1};
  if (sink < 0 || pipe2(input, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "spawn_time: no device to throw output away, or no pipe: %s\n", std::strerror(errno));
    return 127;
  }
  close(input[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, sink, 1);
  posix_spawn_file_actions_adddup2(&actions, sink, 2);
  timespec start = {};
  timespec end = {};
  pid_t child = 0;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int failed = posix_spawnp(&child, argv[1], &actions, nullptr, argv + 1, environ);
  int status = 0;
  rusage usage = {};
  pid_t waited = -1;
  if (failed == 0) {
    do {
      waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "spawn_time: cannot start %s: %s\n", argv[1], std::strerror(failed));
    return 127;
  }
  if (waited < 0) {
    std::fprintf(stderr, "spawn_time: cannot wait for %s: %s\n", argv[1], std::strerror(errno));
    return 127;
  }
  const double seconds =
      static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  const auto time = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  std::printf("wall_s=%.9f maxrss_kb=%ld minflt=%ld majflt=%ld user_s=%.6f sys_s=%.6f\n", seconds, usage.ru_maxrss,
              usage.ru_minflt, usage.ru_majflt, time(usage.ru_utime), time(usage.ru_stime));
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// Times one command as a whole process, with as little of the launcher's own
// cost in the figure as the system allows: the clock is read just before
// posix_spawn and just after the wait, and nothing else happens between.
// Standard input, output and error of the command go to /dev/null (a program
// writing its result to a pipe would time the reader as well). Prints one line
//
//   wall_s=0.012345678 maxrss_kb=23544 minflt=511 majflt=0
//
// (the command's peak resident memory and page faults, from wait4) and exits
// with the command's status, or 127 when it could not be started, or 128 plus
// the signal that ended it.
//
//   spawn_time COMMAND [ARGS...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: spawn_time COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    std::fprintf(stderr, "spawn_time: cannot open /dev/null: %s\n", std::strerror(errno));
    return 127;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, null, fd);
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
  std::printf("wall_s=%.9f maxrss_kb=%ld minflt=%ld majflt=%ld\n", seconds, usage.ru_maxrss, usage.ru_minflt,
              usage.ru_majflt);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

/* The machine's floor for what core does, with nothing of core in it:
 *
 *   bench-floor restart PROGRAM LOG SECONDS   posix_spawn + waitpid in a loop, the
 *                                             output straight into LOG; prints the gaps
 *                                             between one run's end and the next start
 *                                             (PROGRAM prints a clock reading at both)
 *   bench-floor fleet N PROGRAM [ARG...]      N programs, each with two pipes, a group
 *                                             of its own and a pidfd as core gives them;
 *                                             then an interrupt to each group and a
 *                                             waitpid for each
 *   bench-floor produce MIB                   writes MIB MiB of one buffer to its output
 *                                             (a producer that costs nothing)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static int restart(const char* program, const char* log, int seconds) {
  int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return perror(log), 1;
  char* argv[] = {(char*)program, NULL};
  double until = now_ms() + seconds * 1e3;
  while (now_ms() < until) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    pid_t pid;
    if (posix_spawn(&pid, program, &fa, NULL, argv, environ) != 0) return perror(program), 1;
    posix_spawn_file_actions_destroy(&fa);
    int status;
    waitpid(pid, &status, 0);
  }
  close(fd);
  FILE* in = fopen(log, "r");
  if (!in) return perror(log), 1;
  size_t n = 0, cap = 1 << 16;
  long long* stamps = malloc(cap * sizeof *stamps);
  while (fscanf(in, "%lld", &stamps[n]) == 1)
    if (++n == cap) stamps = realloc(stamps, (cap *= 2) * sizeof *stamps);
  fclose(in);
  size_t g = 0;
  double* gaps = malloc((n / 2 + 1) * sizeof *gaps);
  for (size_t i = 1; i + 1 < n; i += 2) gaps[g++] = (stamps[i + 1] - stamps[i]) / 1e6;
  if (g == 0) return 1;
  qsort(gaps, g, sizeof *gaps, cmp);
  printf("restart: %zu restarts, median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", g, gaps[g / 2],
         gaps[(size_t)(0.9 * (g - 1))], gaps[(size_t)(0.99 * (g - 1))], gaps[g - 1]);
  free(stamps);
  free(gaps);
  return 0;
}

static int fleet(int n, char** argv) {
  pid_t* pids = calloc((size_t)n, sizeof *pids);
  int* fds = calloc((size_t)n * 3, sizeof *fds);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  double t0 = now_ms();
  for (int i = 0; i < n; ++i) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return perror("pipe"), 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (posix_spawn(&pids[i], argv[0], &fa, &attr, argv, environ) != 0) return perror(argv[0]), 1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    fds[3 * i] = out[0];
    fds[3 * i + 1] = err[0];
    fds[3 * i + 2] = (int)syscall(SYS_pidfd_open, pids[i], 0);
  }
  double t1 = now_ms();
  for (int i = 0; i < n; ++i) kill(-pids[i], SIGINT);
  for (int i = 0; i < n; ++i) {
    int status;
    waitpid(pids[i], &status, 0);
    for (int k = 0; k < 3; ++k) close(fds[3 * i + k]);
  }
  double t2 = now_ms();
  printf("fleet of %d: start %.0f ms, stop %.0f ms\n", n, t1 - t0, t2 - t1);
  free(pids);
  free(fds);
  return 0;
}

static int produce(long mib) {
  static char block[1 << 20];
  for (size_t j = 0; j < sizeof block; ++j) block[j] = (j % 64 == 63) ? '\n' : 'x';
  for (long m = 0; m < mib; ++m) {
    for (size_t off = 0; off < sizeof block;) {
      ssize_t w = write(1, block + off, sizeof block - off);
      if (w <= 0) return 1;
      off += (size_t)w;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "restart") == 0) return restart(argv[2], argv[3], atoi(argv[4]));
  if (argc >= 4 && strcmp(argv[1], "fleet") == 0) return fleet(atoi(argv[2]), argv + 3);
  if (argc == 3 && strcmp(argv[1], "produce") == 0) return produce(atol(argv[2]));
  fprintf(stderr, "usage: bench-floor restart PROGRAM LOG SECONDS | fleet N PROGRAM [ARG...] | produce MIB\n");
  return 2;
}

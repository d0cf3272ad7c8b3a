/* Prints the monotonic clock at its start and just before it exits with
 * status 0. Static and in C so that loading it costs little: the restart
 * benchmark measures the supervisor, not the dynamic loader. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static void stamp(void) {
  struct timespec t;
  char buf[32];
  clock_gettime(CLOCK_MONOTONIC, &t);
  int n = snprintf(buf, sizeof buf, "%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
  if (write(1, buf, (size_t)n) != n) _exit(3);
}

int main(void) {
  stamp();
  stamp();
  return 0;
}

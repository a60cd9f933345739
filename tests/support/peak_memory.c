/* Runs a program and tells the most memory it held:
 *   peak_memory FIGURE PROGRAM [ARG...]
 * writes PROGRAM's peak resident set in KiB into the file FIGURE and ends as PROGRAM ended
 * (its exit status, or the signal that stopped it).
 *
 * A test cannot take this figure from a child it forks itself: the child's peak starts at
 * what the test process held when it forked (every page of earlier tests, AddressSanitizer's
 * quarantine and shadow), and that stays in the figure after the exec. This program is
 * small when it forks, so PROGRAM's figure is its own. */
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: peak_memory FIGURE PROGRAM [ARG...]\n", stderr);
    return 125;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("peak_memory: fork");
    return 125;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    perror("peak_memory: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) {
    perror("peak_memory: wait");
    return 125;
  }
  FILE* figure = fopen(argv[1], "w");
  if (!figure || fprintf(figure, "%ld\n", usage.ru_maxrss) < 0 || fclose(figure) != 0) {
    perror("peak_memory: the figure's file");
    return 125;
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

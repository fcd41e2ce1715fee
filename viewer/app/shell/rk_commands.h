// The shell's command table, for the parser and for tests that walk every row.
#ifndef RK_COMMANDS_H
#define RK_COMMANDS_H

enum RkMatch { RK_EXACT, RK_PREFIX };

struct RkCommandRow {
  const char* word;
  RkMatch match;  // RK_PREFIX also takes every longer word that begins with it
  int minargc;    // words the command needs, its own included; fewer leave it to the core
  int (*handler)(int argc, char** argv);
};

const RkCommandRow* rk_command_table(int* count);
// The shell's lines of "help"; the viewer prints the core's (tovka_help_lines) after them.
const char* const* rk_help_lines(int* count);
// The row taking the word with argc words in the command, or null.
const RkCommandRow* rk_command_for(const char* word, int argc);
// The data file that holds the command being run (null for typed commands).
const char* rk_command_file();

#endif
